// The one table of settings keys per program, taken from the tables the
// readers use where they have one: what an unknown key or group in a
// settings file is checked against (base/known_settings.h).
#pragma once

#include "base/known_settings.h"

namespace quorel {

// The station service's configuration file: [Station] [Mqtt] [Notify]
// [History] [Alarms] [Warning].
const KnownSettings& StationKnownSettings();
// The desktop's settings file: [General] (language, the network panel's
// web PIN), [Mqtt] (without the password, which is in the key store),
// [Console], [Notify], [History], [Alarms], [Warning] and the position of
// [Station] that the evaluator reads.
const KnownSettings& DesktopKnownSettings();

}  // namespace quorel
