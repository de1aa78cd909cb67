// What people read of the lightning warning, in the three languages: the
// banner's lines, the window title's suffix and the notifications. The
// published and journalled reasons stay the engine's English keys.
#pragma once

#include <string>

#include "alarms/alarm_texts.h"
#include "alarms/warning_engine.h"

namespace quorel::alarms {

// "Clear", "Watch", "Warning".
std::string WarningLevelName(int level, int lang);
// The reason key in words ("near flashes" → "Blitze in der Nähe").
std::string WarningReasonText(const std::string& reason, int lang);
// "Lightning warning: Warning — near flashes" / "Lightning warning: Clear";
// "Lightning warning: no readings" at level 0 without readings.
std::string WarningSummary(const WarningState& state, int lang);
// "4 flashes in 10 min, nearest near · all clear in 12 min"; with "no
// readings: the level holds" while blind; the storm with a network, and
// "lightning network lost: the level holds" while its feed is not live.
std::string WarningDetails(const WarningState& state, int lang);
// "storm 12 km north-east, coming, arrival in 8 min"; "storm over the area".
std::string WarningStormText(const WarningStorm& storm, int lang);
// "Lightning watch" / "Lightning warning"; empty at level 0.
std::string WarningTitleSuffix(int level, int lang);
// The notification of a change to `state` (the all-clear at level 0).
Notice WarningNotice(const WarningState& state, int lang);

}  // namespace quorel::alarms
