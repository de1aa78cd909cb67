// The alarm set-up: which alarms are on and their set-points, delays and
// all-clear times, with the bounds every value must keep. Pure data; the
// QSettings side is in alarm_settings.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::alarms {

enum class AlarmKind { NegativeField, PositiveField, RapidChange, Discharge, Station };
inline constexpr int ALARM_KIND_COUNT = 5;
inline constexpr AlarmKind ALL_KINDS[ALARM_KIND_COUNT] = {AlarmKind::NegativeField, AlarmKind::PositiveField,
                                                          AlarmKind::RapidChange, AlarmKind::Discharge,
                                                          AlarmKind::Station};

// The stable key of a kind: the settings group and the alarm log's "kind"
// ("negativeField", "positiveField", "rapidChange", "discharge", "station").
const char* KindKey(AlarmKind kind);
std::optional<AlarmKind> KindFromKey(std::string_view key);
inline int KindIndex(AlarmKind kind) { return static_cast<int>(kind); }

// High field on one channel. For the negative field the set-point is
// negative and "beyond" means at or below it.
struct FieldAlarmConfig {
    bool enabled = false;
    double setpoint = 0;      // kV/m
    double hysteresis = 0.3;  // kV/m, the all-clear band inside the set-point
    double delaySeconds = 10;  // the value stays beyond the set-point this long before the alarm starts
    double clearSeconds = 60;  // ... and inside the band this long before it clears
};

// A field (either channel) moving by more than `changeKvm` within
// `windowSeconds`.
struct RapidChangeConfig {
    bool enabled = false;
    double changeKvm = 1.0;
    double windowSeconds = 5;
    double clearSeconds = 60;  // after the last such change
};

struct DischargeConfig {
    bool enabled = false;
    double setpoint = 5.0;  // in the discharge channel's units
    double clearSeconds = 60;
};

// The station: the link lost, no reading for `silenceSeconds`, or readings
// stuck: neither field changed by a step (0.01 kV/m) for `stuckMinutes`. A
// working mill's field always moves by a few steps within minutes; one that
// does not is jammed or its electronics are.
struct StationConfig {
    bool enabled = false;
    double silenceSeconds = 30;
    double stuckMinutes = 30;
};

struct AlarmConfig {
    FieldAlarmConfig negativeField{false, -2.0, 0.3, 10, 60};
    FieldAlarmConfig positiveField{false, 2.0, 0.3, 10, 60};
    RapidChangeConfig rapidChange;
    DischargeConfig discharge;
    StationConfig station;
    bool sound = false;                // beep while an alarm is active and not acknowledged
    bool desktopNotifications = true;  // a desktop notification on start and clear
};

// ---- the values, their keys and bounds: one table for file, dialog and checks ----

enum class ParamLabel { Enabled, Setpoint, Hysteresis, Delay, ClearTime, Change, Window, Silence, Stuck, Sound,
                        DesktopNotifications };
enum class ParamUnit { None, KvPerM, Seconds, Minutes, Discharge };
// The sign a number must have: negative (< 0), positive (> 0) or not negative (>= 0).
enum class ParamSign { Negative, Positive, NotNegative };

struct NumberParam {
    const char* key;  // under [Alarms], e.g. "negativeField/setpoint"
    std::optional<AlarmKind> kind;
    ParamLabel label;
    ParamUnit unit;
    ParamSign sign;
    double min, max;
    int decimals;
    double* (*ref)(AlarmConfig&);
};

struct SwitchParam {
    const char* key;  // e.g. "negativeField/enabled", "sound"
    std::optional<AlarmKind> kind;  // empty: a setting of all alarms
    ParamLabel label;
    bool* (*ref)(AlarmConfig&);
};

const std::vector<NumberParam>& NumberParams();
const std::vector<SwitchParam>& SwitchParams();
const NumberParam* FindNumberParam(std::string_view key);

// ---- checks ----

enum class IssueKind {
    NotANumber,       // empty, not a number, too long, not finite
    NotASwitch,       // a switch that is neither true nor false
    MustBeNegative,
    MustBePositive,
    MustNotBeNegative,
    TooSmall,         // below `limit`
    TooLarge,         // above `limit`
    HysteresisTooLarge,  // the all-clear band reaches past zero: the alarm would never clear
};

struct Issue {
    std::string key;  // the parameter's key
    IssueKind kind = IssueKind::NotANumber;
    double limit = 0;     // the bound broken (TooSmall, TooLarge, HysteresisTooLarge)
    std::string text;     // the offending text as given (bounded)
    bool defaultUsed = false;  // from a file: the default took its place
    double defaultValue = 0;
};

inline constexpr std::size_t MAX_VALUE_TEXT = 32;

// A typed or stored number for `param`: accepts blanks around it and "," as
// the decimal separator; rounds to the parameter's decimals. Either the value
// or an issue.
struct NumberCheck {
    std::optional<double> value;
    std::optional<Issue> issue;
};
NumberCheck CheckNumber(const NumberParam& param, std::string_view text);

// Checks across values (every number is already within its own bounds):
// a hysteresis must be smaller than its set-point's size.
std::vector<Issue> CheckConsistency(const AlarmConfig& config);
// Everything: each number's bounds, then the checks across values.
std::vector<Issue> Validate(const AlarmConfig& config);

}  // namespace quorel::alarms
