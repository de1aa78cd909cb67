// The site console's settings: group [Console] of the desktop's settings
// file. The broker, the user, the password and TLS come from [Mqtt].
#pragma once

#include <string>
#include <vector>

class QSettings;

namespace quorel::console {

struct ConsoleSettings {
    bool enabled = false;         // subscribe even while the window is closed
    std::string prefix = "quorel";
    int siteWarningStations = 2;  // k
    bool siteWarning = false;     // the console's own alarms on
    int staleIntervals = 3;
};

inline constexpr int kMinSiteWarningStations = 1;
inline constexpr int kMaxSiteWarningStations = 100;
inline constexpr int kMinStaleIntervals = 1;
inline constexpr int kMaxStaleIntervals = 100;
inline constexpr std::size_t kMaxPrefix = 128;

// Levels separated by '/', none empty, no '+', '#', '$' or control character.
bool PrefixUsable(const std::string& prefix);

struct LoadedConsoleSettings {
    ConsoleSettings settings;
    // "[Console] staleIntervals: \"0\" refused, 3 used", one per refused value.
    std::vector<std::string> problems;
};

// Reads [Console]; a missing prefix takes `mqttPrefix` when usable, else
// "quorel". A refused value takes its default.
LoadedConsoleSettings LoadConsoleSettings(QSettings& settings, const std::string& mqttPrefix);
// A prefix equal to [Mqtt]'s is not written, so it follows that one.
void SaveConsoleSettings(QSettings& settings, const ConsoleSettings& values, const std::string& mqttPrefix);

}  // namespace quorel::console
