// Must not build: the instrument's behaviour cannot see the network dialog beside it.
#include "network/network.h"
