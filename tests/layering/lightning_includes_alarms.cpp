// Must not build: the lightning feed sees the streams and the MQTT client, not the alarms beside it.
#include "alarms/warning_engine.h"
