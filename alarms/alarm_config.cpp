#include "alarms/alarm_config.h"

#include <charconv>
#include <cmath>

namespace quorel::alarms {

namespace {

constexpr double FIELD_MAX = 3.99;  // the instrument shows no more
constexpr double MAX_SECONDS = 7200;

}  // namespace

const char* KindKey(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::NegativeField: return "negativeField";
    case AlarmKind::PositiveField: return "positiveField";
    case AlarmKind::RapidChange: return "rapidChange";
    case AlarmKind::Discharge: return "discharge";
    case AlarmKind::Station: return "station";
    }
    return "unknown";
}

std::optional<AlarmKind> KindFromKey(std::string_view key)
{
    for (AlarmKind kind : ALL_KINDS) {
        if (key == KindKey(kind)) return kind;
    }
    return std::nullopt;
}

const std::vector<NumberParam>& NumberParams()
{
    using K = AlarmKind;
    using L = ParamLabel;
    using U = ParamUnit;
    using S = ParamSign;
    static const std::vector<NumberParam> params = {
        {"negativeField/setpoint", K::NegativeField, L::Setpoint, U::KvPerM, S::Negative, -FIELD_MAX, -0.01, 2,
         [](AlarmConfig& c) { return &c.negativeField.setpoint; }},
        {"negativeField/hysteresis", K::NegativeField, L::Hysteresis, U::KvPerM, S::NotNegative, 0, FIELD_MAX, 2,
         [](AlarmConfig& c) { return &c.negativeField.hysteresis; }},
        {"negativeField/delaySeconds", K::NegativeField, L::Delay, U::Seconds, S::NotNegative, 0, MAX_SECONDS, 0,
         [](AlarmConfig& c) { return &c.negativeField.delaySeconds; }},
        {"negativeField/clearSeconds", K::NegativeField, L::ClearTime, U::Seconds, S::NotNegative, 0, MAX_SECONDS, 0,
         [](AlarmConfig& c) { return &c.negativeField.clearSeconds; }},
        {"positiveField/setpoint", K::PositiveField, L::Setpoint, U::KvPerM, S::Positive, 0.01, FIELD_MAX, 2,
         [](AlarmConfig& c) { return &c.positiveField.setpoint; }},
        {"positiveField/hysteresis", K::PositiveField, L::Hysteresis, U::KvPerM, S::NotNegative, 0, FIELD_MAX, 2,
         [](AlarmConfig& c) { return &c.positiveField.hysteresis; }},
        {"positiveField/delaySeconds", K::PositiveField, L::Delay, U::Seconds, S::NotNegative, 0, MAX_SECONDS, 0,
         [](AlarmConfig& c) { return &c.positiveField.delaySeconds; }},
        {"positiveField/clearSeconds", K::PositiveField, L::ClearTime, U::Seconds, S::NotNegative, 0, MAX_SECONDS, 0,
         [](AlarmConfig& c) { return &c.positiveField.clearSeconds; }},
        {"rapidChange/changeKvm", K::RapidChange, L::Change, U::KvPerM, S::Positive, 0.01, 2 * FIELD_MAX, 2,
         [](AlarmConfig& c) { return &c.rapidChange.changeKvm; }},
        {"rapidChange/windowSeconds", K::RapidChange, L::Window, U::Seconds, S::Positive, 1, 600, 0,
         [](AlarmConfig& c) { return &c.rapidChange.windowSeconds; }},
        {"rapidChange/clearSeconds", K::RapidChange, L::ClearTime, U::Seconds, S::NotNegative, 0, MAX_SECONDS, 0,
         [](AlarmConfig& c) { return &c.rapidChange.clearSeconds; }},
        {"discharge/setpoint", K::Discharge, L::Setpoint, U::Discharge, S::Positive, 0.1, 99.9, 1,
         [](AlarmConfig& c) { return &c.discharge.setpoint; }},
        {"discharge/clearSeconds", K::Discharge, L::ClearTime, U::Seconds, S::NotNegative, 0, MAX_SECONDS, 0,
         [](AlarmConfig& c) { return &c.discharge.clearSeconds; }},
        {"station/silenceSeconds", K::Station, L::Silence, U::Seconds, S::Positive, 1, 3600, 0,
         [](AlarmConfig& c) { return &c.station.silenceSeconds; }},
        {"station/stuckMinutes", K::Station, L::Stuck, U::Minutes, S::Positive, 1, 1440, 0,
         [](AlarmConfig& c) { return &c.station.stuckMinutes; }},
    };
    return params;
}

const std::vector<SwitchParam>& SwitchParams()
{
    using K = AlarmKind;
    using L = ParamLabel;
    static const std::vector<SwitchParam> params = {
        {"negativeField/enabled", K::NegativeField, L::Enabled, [](AlarmConfig& c) { return &c.negativeField.enabled; }},
        {"positiveField/enabled", K::PositiveField, L::Enabled, [](AlarmConfig& c) { return &c.positiveField.enabled; }},
        {"rapidChange/enabled", K::RapidChange, L::Enabled, [](AlarmConfig& c) { return &c.rapidChange.enabled; }},
        {"discharge/enabled", K::Discharge, L::Enabled, [](AlarmConfig& c) { return &c.discharge.enabled; }},
        {"station/enabled", K::Station, L::Enabled, [](AlarmConfig& c) { return &c.station.enabled; }},
        {"sound", std::nullopt, L::Sound, [](AlarmConfig& c) { return &c.sound; }},
        {"desktopNotifications", std::nullopt, L::DesktopNotifications,
         [](AlarmConfig& c) { return &c.desktopNotifications; }},
    };
    return params;
}

const NumberParam* FindNumberParam(std::string_view key)
{
    for (const NumberParam& param : NumberParams()) {
        if (key == param.key) return &param;
    }
    return nullptr;
}

NumberCheck CheckNumber(const NumberParam& param, std::string_view text)
{
    NumberCheck result;
    Issue issue;
    issue.key = param.key;
    issue.text = std::string(text.substr(0, MAX_VALUE_TEXT));

    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() || text.size() > MAX_VALUE_TEXT) {
        result.issue = issue;
        return result;
    }
    std::string plain(text);
    for (char& c : plain) {
        if (c == ',') c = '.';
    }
    // from_chars takes no leading '+'.
    const char* first = plain.data();
    if (*first == '+') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, plain.data() + plain.size(), value);
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
        result.issue = issue;
        return result;
    }
    const double scale = std::pow(10.0, param.decimals);
    value = std::round(value * scale) / scale;
    if (value == 0) value = 0;  // no "-0"

    if (param.sign == ParamSign::Negative && value >= 0) {
        issue.kind = IssueKind::MustBeNegative;
    } else if (param.sign == ParamSign::Positive && value <= 0) {
        issue.kind = IssueKind::MustBePositive;
    } else if (param.sign == ParamSign::NotNegative && value < 0) {
        issue.kind = IssueKind::MustNotBeNegative;
    } else if (value < param.min) {
        issue.kind = IssueKind::TooSmall;
        issue.limit = param.min;
    } else if (value > param.max) {
        issue.kind = IssueKind::TooLarge;
        issue.limit = param.max;
    } else {
        result.value = value;
        return result;
    }
    result.issue = issue;
    return result;
}

std::vector<Issue> CheckConsistency(const AlarmConfig& config)
{
    std::vector<Issue> issues;
    const auto band = [&](const FieldAlarmConfig& field, const char* key) {
        // The all-clear level must stay on the set-point's side of zero.
        if (field.hysteresis >= std::fabs(field.setpoint)) {
            Issue issue;
            issue.key = key;
            issue.kind = IssueKind::HysteresisTooLarge;
            issue.limit = std::fabs(field.setpoint);
            issues.push_back(issue);
        }
    };
    band(config.negativeField, "negativeField/hysteresis");
    band(config.positiveField, "positiveField/hysteresis");
    return issues;
}

std::vector<Issue> Validate(const AlarmConfig& config)
{
    std::vector<Issue> issues;
    AlarmConfig copy = config;
    for (const NumberParam& param : NumberParams()) {
        char text[64];
        const auto [end, error] = std::to_chars(text, text + sizeof text, *param.ref(copy));
        const NumberCheck check =
            CheckNumber(param, error == std::errc() ? std::string_view(text, static_cast<std::size_t>(end - text))
                                                    : std::string_view());
        if (check.issue) issues.push_back(*check.issue);
        else if (*check.value != *param.ref(copy)) {
            // Finer than the parameter's decimals: still acceptable, rounded.
            *param.ref(copy) = *check.value;
        }
    }
    if (issues.empty()) {
        const std::vector<Issue> across = CheckConsistency(copy);
        issues.insert(issues.end(), across.begin(), across.end());
    }
    return issues;
}

}  // namespace quorel::alarms
