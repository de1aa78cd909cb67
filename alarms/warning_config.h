// The lightning warning's set-up, settings group [Warning]: whether it runs,
// the target area, the all-clear's dwell and the main thresholds, each with
// its bounds. A missing key keeps its default; a value that is no number
// (or no switch) in its bounds keeps the default and is reported like every
// other group's.
#pragma once

#include <string_view>
#include <vector>

#include <optional>

#include "alarms/flash_detector.h"
#include "alarms/lightning.h"
#include "base/refused_setting.h"

class QSettings;

namespace quorel::alarms {

inline constexpr char WARNING_GROUP[] = "Warning";

struct WarningConfig {
    bool enabled = true;
    double radiusKm = 10;        // the target area: flashes within it are "near"
    double dwellMinutes = 15;    // a level clears after this long without a trigger of it
    double watchFieldKvPerM = 0.8;    // watch: the field's size beyond this (fair weather stays well inside)...
    double warningFieldKvPerM = 2.0;  // warning: ... beyond this
    double holdSeconds = 10;          // ... held this long (the smoothed field)
    double trendKvPerM = 1.0;    // watch: the smoothed field moved this much ...
    double trendMinutes = 5;     // ... within this time
    double reversalKvPerM = 0.5;  // watch: the field from beyond -this to beyond +this, or back, within 10 min
    double watchFlashes = 2;     // watch: this many flashes of any class within 10 min
    double warningFlashes = 1;   // warning: this many flashes medium or near within 10 min (one near suffices)
    double dischargeSetpoint = 5.0;  // warning: the discharge channel at or above this
    double minStepKvPerM = 0.04;  // the flash detector's smallest step
    double stepNoiseFactor = 6;   // ... and its margin over the noise
    // With a lightning-location network:
    double approachKm = 30;  // warning: a storm cell this near whose track reaches the area within the dwell
    double watchKm = 30;     // watch: a network flash this near
    // Where the station stands ([Station] latitude, longitude; not a
    // [Warning] key): without it network flashes cannot be placed.
    std::optional<GeoPoint> position;

    FlashConfig flashConfig() const;
};

struct WarningParam {
    const char* key;
    double min, max;
    int decimals;
    double WarningConfig::*field;
};
const std::vector<WarningParam>& WarningParams();

struct LoadedWarningSettings {
    WarningConfig config;
    std::vector<RefusedSetting> refused;
};
LoadedWarningSettings LoadWarningSettings(QSettings& settings, int lang = 1 /* English */);
void SaveWarningSettings(QSettings& settings, const WarningConfig& config);

}  // namespace quorel::alarms
