// The alarm set-up in a QSettings, group [Alarms]: the desktop program
// passes QSettings("Kelmo", "Quorel"), the station service its INI file.
// Key names: alarms/README-keys.md.
#pragma once

#include <vector>

#include "alarms/alarm_config.h"
#include "base/refused_setting.h"

class QSettings;

namespace quorel::alarms {

inline constexpr char SETTINGS_GROUP[] = "Alarms";

struct LoadedAlarmSettings {
    AlarmConfig config;
    // One per refused value, each with the default taken (IssueText() words it).
    std::vector<Issue> warnings;
    // The same, as every settings group reports them (reasons in the language asked for).
    std::vector<RefusedSetting> refused;
};

// Missing keys take their defaults silently; a value that is not a number,
// of the wrong sign or out of bounds takes its default with a warning.
LoadedAlarmSettings LoadAlarmSettings(QSettings& settings, int lang = 1 /* English */);
void SaveAlarmSettings(QSettings& settings, const AlarmConfig& config);

}  // namespace quorel::alarms
