// Must not build: the page serves the snapshots it is handed and sees nothing of the console.
#include "console/site.h"
