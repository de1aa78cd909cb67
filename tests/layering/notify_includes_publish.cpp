// Must not build: the notifications see the stream of readings, not the publisher beside them.
#include "publish/publisher.h"
