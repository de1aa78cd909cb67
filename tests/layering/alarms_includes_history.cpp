// Must not build: the alarms see their own headers, base and readings, not
// the history beside them.
#include "history/store.h"
