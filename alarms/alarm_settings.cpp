#include "alarms/alarm_settings.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cmath>

namespace quorel::alarms {

namespace {

// The stored text of a value. QSettings splits an unquoted "1,5" into a
// list: put it together again, so a decimal comma still reads as one.
QString StoredText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

std::string Bounded(const QString& text)
{
    return text.left(static_cast<int>(MAX_VALUE_TEXT) + 1).toStdString();
}

}  // namespace

LoadedAlarmSettings LoadAlarmSettings(QSettings& settings)
{
    LoadedAlarmSettings loaded;
    AlarmConfig& config = loaded.config;
    AlarmConfig defaults;
    settings.beginGroup(QLatin1String(SETTINGS_GROUP));

    for (const SwitchParam& param : SwitchParams()) {
        const QString key = QLatin1String(param.key);
        if (!settings.contains(key)) continue;
        const QString text = StoredText(settings.value(key)).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1")) {
            *param.ref(config) = true;
        } else if (text == QLatin1String("false") || text == QLatin1String("0")) {
            *param.ref(config) = false;
        } else {
            Issue issue;
            issue.key = param.key;
            issue.kind = IssueKind::NotASwitch;
            issue.text = Bounded(StoredText(settings.value(key)));
            issue.defaultUsed = true;
            issue.defaultValue = *param.ref(defaults) ? 1 : 0;
            loaded.warnings.push_back(issue);
        }
    }

    for (const NumberParam& param : NumberParams()) {
        const QString key = QLatin1String(param.key);
        if (!settings.contains(key)) continue;
        const std::string text = Bounded(StoredText(settings.value(key)));
        const NumberCheck check = CheckNumber(param, text);
        if (check.value) {
            *param.ref(config) = *check.value;
        } else {
            Issue issue = *check.issue;
            issue.defaultUsed = true;
            issue.defaultValue = *param.ref(defaults);
            loaded.warnings.push_back(issue);
        }
    }
    settings.endGroup();

    // A band reaching past zero never clears: take the default band, or
    // none where even that is too wide for this set-point.
    for (Issue issue : CheckConsistency(config)) {
        const bool negative = issue.key.rfind("negativeField", 0) == 0;
        FieldAlarmConfig& field = negative ? config.negativeField : config.positiveField;
        const double fallback = negative ? defaults.negativeField.hysteresis : defaults.positiveField.hysteresis;
        issue.text = QString::number(field.hysteresis, 'f', 2).toStdString();
        field.hysteresis = fallback < std::fabs(field.setpoint) ? fallback : 0;
        issue.defaultUsed = true;
        issue.defaultValue = field.hysteresis;
        loaded.warnings.push_back(issue);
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
