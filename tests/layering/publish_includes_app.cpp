// Must not build: publishing cannot see the application that wires it.
#include "app/station/station.h"
