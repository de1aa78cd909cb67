// What the evaluation reads: the settings compared (an INI file or the
// desktop's own), the reference flashes file, and the bounds of what it
// accepts. Shared by quorel-evaluate and the desktop's Evaluate window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_config.h"
#include "alarms/lightning.h"
#include "alarms/warning_config.h"
#include "base/refused_setting.h"

namespace quorel::evaluation {

inline constexpr double DEFAULT_RADIUS_KM = 10;
inline constexpr double MIN_RADIUS_KM = 0.1;
inline constexpr double MAX_RADIUS_KM = 100;
inline constexpr std::size_t MAX_CONFIGS = 16;
inline constexpr std::size_t MAX_POSITIONS = 256;
inline constexpr std::size_t MAX_INPUTS = 4096;
// Largest flashes file read.
inline constexpr std::size_t MAX_LIGHTNING_BYTES = 256u << 20;

// One set of alarm settings compared.
struct Configuration {
    std::string name;  // the file, or "defaults"
    alarms::AlarmConfig alarms;
    alarms::WarningConfig warning;  // [Warning]: the levels
    std::vector<RefusedSetting> refused;
    std::optional<alarms::GeoPoint> station;  // [Station] latitude, longitude
};

// Reads [Alarms] (with the program's own reader) and [Station] latitude and
// longitude of an INI file. None with `*error` when it does not exist or
// cannot be read.
std::optional<Configuration> LoadConfiguration(const std::string& path, int lang, std::string* error);
// The desktop's own settings (QSettings "Kelmo", "Quorel"): named after
// their file; "defaults" when there is none.
Configuration DesktopConfiguration(int lang);

// The ground flashes of a flashes file; none with `*error` (file and line).
std::optional<std::vector<alarms::ReferenceFlash>> LoadFlashes(const std::string& path, int lang, std::string* error);

// A lightning-location network's flashes (time_utc,latitude,longitude,kind,
// received_utc), in the order they arrived: a flash without received_utc
// arrives `latencyMs` after it struck. None with `*error` (file and line).
std::optional<std::vector<NetworkFlash>> LoadNetwork(const std::string& path, std::int64_t latencyMs, int lang,
                                                     std::string* error);
inline constexpr double MAX_NETWORK_LATENCY_S = 3600;

// A finite number (surrounding blanks allowed); "lat,lon" in degrees within
// ±90, ±180.
std::optional<double> ParseNumber(std::string_view text);
std::optional<alarms::GeoPoint> ParsePoint(std::string_view text);

}  // namespace quorel::evaluation
