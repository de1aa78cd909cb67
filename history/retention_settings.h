// How long the history keeps its rows, from the settings group [History]:
//   keepDays      summaries per minute and coarser, sessions, the alarm log:
//                 a whole number of days, 1 to 3650 (default 365)
//   fullRateDays  every reading and the per-second summaries: 1 to keepDays
//                 (default 7)
// A key that is missing keeps its default; a value that is no whole number
// in its range keeps the default too and is reported, so the program can
// say so.
#pragma once

#include <string>
#include <vector>

#include "base/refused_setting.h"

class QSettings;

namespace quorel::history {

inline constexpr int kMaxKeepDays = 3650;

struct RetentionSettings {
    int keepDays = 365;
    int fullRateDays = 7;
    // One per refused value (RefusedText() words it).
    std::vector<RefusedSetting> problems;
};

RetentionSettings LoadRetentionSettings(QSettings& settings, int lang = 1 /* English */);

}  // namespace quorel::history
