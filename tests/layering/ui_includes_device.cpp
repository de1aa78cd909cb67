// Must not build: the toolkit layer cannot see the driver layer.
#include "device/link.h"
