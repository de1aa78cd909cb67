// Must not build: the site console sees the stream of readings, not the publisher beside it.
#include "publish/publisher.h"
