// Must not build: the base layer depends on nothing of the program.
#include "device/link.h"
