// Must not build: the stream of readings depends on nothing of the program.
#include "ui/toolkit.h"
