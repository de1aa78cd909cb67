#include "alarms/warning_config.h"

#include <QLocale>
#include <QSettings>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/checked_settings.h"
#include "base/text.h"

namespace quorel::alarms {

namespace {

const LocalText numberFrom{{"eine Zahl von %1 bis %2", "a number from %1 to %2", "un nombre de %1 à %2"}};
const LocalText aSwitch{{"true oder false", "true or false", "true ou false"}};

std::string Format(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    return text;
}

}  // namespace

FlashConfig WarningConfig::flashConfig() const
{
    FlashConfig flash;
    flash.radiusKm = radiusKm;
    flash.minStepKvPerM = minStepKvPerM;
    flash.noiseFactor = stepNoiseFactor;
    return flash;
}

const std::vector<WarningParam>& WarningParams()
{
    using C = WarningConfig;
    static const std::vector<WarningParam> params = {
        {"radiusKm", 1, 50, 1, &C::radiusKm},
        {"dwellMinutes", 1, 120, 0, &C::dwellMinutes},
        {"watchFieldKvPerM", 0.1, 3.99, 2, &C::watchFieldKvPerM},
        {"warningFieldKvPerM", 0.1, 3.99, 2, &C::warningFieldKvPerM},
        {"holdSeconds", 1, 600, 0, &C::holdSeconds},
        {"trendKvPerM", 0.1, 8, 2, &C::trendKvPerM},
        {"trendMinutes", 1, 30, 0, &C::trendMinutes},
        {"reversalKvPerM", 0.1, 3.99, 2, &C::reversalKvPerM},
        {"watchFlashes", 1, 100, 0, &C::watchFlashes},
        {"warningFlashes", 1, 100, 0, &C::warningFlashes},
        {"dischargeSetpoint", 0.1, 99.9, 1, &C::dischargeSetpoint},
        {"minStepKvPerM", 0.01, 1, 2, &C::minStepKvPerM},
        {"stepNoiseFactor", 3, 20, 1, &C::stepNoiseFactor},
        {"approachKm", 1, 100, 0, &C::approachKm},
        {"watchKm", 1, 100, 0, &C::watchKm},
    };
    return params;
}

LoadedWarningSettings LoadWarningSettings(QSettings& settings, int lang)
{
    LoadedWarningSettings loaded;
    CheckedSettings group(settings, WARNING_GROUP, loaded.refused, lang);
    if (const auto text = group.Text("enabled")) {
        const std::string value = Trimmed(*text);
        if (value == "true" || value == "false") {
            loaded.config.enabled = value == "true";
        } else {
            group.Refuse("enabled", *text, "true", [](int l) { return std::string(aSwitch.Or(l)); });
        }
    }
    for (const WarningParam& param : WarningParams()) {
        const auto text = group.Text(param.key);
        if (!text) continue;
        std::string value = Trimmed(*text);
        for (char& c : value)
            if (c == ',') c = '.';
        // The C locale's reading: the program's locale must not change a file's meaning.
        bool ok = false;
        const double number = value.size() <= 32 ? QLocale::c().toDouble(QString::fromStdString(value), &ok) : NAN;
        if (ok && std::isfinite(number) && number >= param.min &&
            number <= param.max) {
            const double scale = std::pow(10.0, param.decimals);
            loaded.config.*param.field = std::round(number * scale) / scale;
        } else {
            const std::string from = Format(param.min, param.decimals), to = Format(param.max, param.decimals);
            group.Refuse(param.key, *text, Format(loaded.config.*param.field, param.decimals),
                         [from, to](int l) { return Fill(numberFrom.Or(l), {from, to}); });
        }
    }
    return loaded;
}

void SaveWarningSettings(QSettings& settings, const WarningConfig& config)
{
    settings.beginGroup(WARNING_GROUP);
    settings.setValue("enabled", config.enabled ? "true" : "false");
    for (const WarningParam& param : WarningParams())
        settings.setValue(param.key, QString::fromStdString(Format(config.*param.field, param.decimals)));
    settings.endGroup();
}

}  // namespace quorel::alarms
