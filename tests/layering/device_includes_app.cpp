// Must not build: the driver layer cannot see the application.
#include "app/desktop/state.h"
