// Must not build: the driver layer needs texts and a sleep, never windows.
#include "ui/system.h"
