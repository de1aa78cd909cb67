#include "alarms/alarm_settings.h"

#include <QSettings>

#include <cmath>

#include "alarms/alarm_texts.h"
#include "base/checked_settings.h"

namespace quorel::alarms {

namespace {

std::string Shown(const Issue& issue)
{
    if (const NumberParam* param = FindNumberParam(issue.key))
        return QString::number(issue.defaultValue, 'f', param->decimals).toStdString();
    return issue.defaultValue != 0 ? "true" : "false";
}

}  // namespace

LoadedAlarmSettings LoadAlarmSettings(QSettings& settings, int lang)
{
    LoadedAlarmSettings loaded;
    AlarmConfig& config = loaded.config;
    AlarmConfig defaults;
    {
        CheckedSettings group(settings, SETTINGS_GROUP, loaded.refused, lang);
        for (const SwitchParam& param : SwitchParams()) {
            const std::optional<std::string> text = group.Text(param.key, MAX_VALUE_TEXT);
            if (!text) continue;
            const QString word = QString::fromStdString(*text).trimmed().toLower();
            if (word == QLatin1String("true") || word == QLatin1String("1")) {
                *param.ref(config) = true;
            } else if (word == QLatin1String("false") || word == QLatin1String("0")) {
                *param.ref(config) = false;
            } else {
                Issue issue;
                issue.key = param.key;
                issue.kind = IssueKind::NotASwitch;
                issue.text = *text;
                issue.defaultUsed = true;
                issue.defaultValue = *param.ref(defaults) ? 1 : 0;
                loaded.warnings.push_back(issue);
            }
        }

        for (const NumberParam& param : NumberParams()) {
            const std::optional<std::string> text = group.Text(param.key, MAX_VALUE_TEXT);
            if (!text) continue;
            const NumberCheck check = CheckNumber(param, *text);
            if (check.value) {
                *param.ref(config) = *check.value;
            } else {
                Issue issue = *check.issue;
                issue.defaultUsed = true;
                issue.defaultValue = *param.ref(defaults);
                loaded.warnings.push_back(issue);
            }
        }

        // A band reaching past zero never clears: take the default band, or
        // none where even that is too wide for this set-point.
        for (Issue issue : CheckConsistency(config)) {
            const bool negative = issue.key.rfind("negativeField", 0) == 0;
            FieldAlarmConfig& field = negative ? config.negativeField : config.positiveField;
            const double fallback = negative ? defaults.negativeField.hysteresis : defaults.positiveField.hysteresis;
            issue.text = group.Text(issue.key.c_str(), MAX_VALUE_TEXT).value_or(
                QString::number(field.hysteresis, 'f', 2).toStdString());
            field.hysteresis = fallback < std::fabs(field.setpoint) ? fallback : 0;
            issue.defaultUsed = true;
            issue.defaultValue = field.hysteresis;
            loaded.warnings.push_back(issue);
        }

        for (const Issue& issue : loaded.warnings)
            group.Refuse(issue.key.c_str(), issue.text, Shown(issue),
                         [issue](int shown) { return ProblemText(issue, shown); });
    }
    return loaded;
}

void SaveAlarmSettings(QSettings& settings, const AlarmConfig& config)
{
    AlarmConfig copy = config;
    settings.beginGroup(QLatin1String(SETTINGS_GROUP));
    for (const SwitchParam& param : SwitchParams())
        settings.setValue(QLatin1String(param.key), *param.ref(copy));
    for (const NumberParam& param : NumberParams()) {
        // Text with a decimal point, whatever the locale: the file reads the same everywhere.
        settings.setValue(QLatin1String(param.key), QString::number(*param.ref(copy), 'f', param.decimals));
    }
    settings.endGroup();
}

}  // namespace quorel::alarms
