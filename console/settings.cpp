#include "console/settings.h"

#include <QSettings>

#include "base/text.h"

namespace quorel::console {

namespace {

std::string Printable(const QString& text)
{
    std::string out = text.left(64).toStdString();
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

}  // namespace

bool PrefixUsable(const std::string& prefix)
{
    if (prefix.empty() || prefix.size() > kMaxPrefix || prefix.front() == '/' || prefix.back() == '/') return false;
    if (prefix.find("//") != std::string::npos) return false;
    for (char c : prefix)
        if (c == '+' || c == '#' || c == '$' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

LoadedConsoleSettings LoadConsoleSettings(QSettings& settings, const std::string& mqttPrefix)
{
    LoadedConsoleSettings out;
    ConsoleSettings& v = out.settings;
    if (PrefixUsable(mqttPrefix)) v.prefix = mqttPrefix;
    settings.beginGroup(QStringLiteral("Console"));
    auto refuse = [&](const char* key, const QString& value, const std::string& used) {
        out.problems.push_back(Fill("[Console] %1: \"%2\" refused, %3 used", {key, Printable(value), used}));
    };
    auto boolean = [&](const char* key, bool* target) {
        if (!settings.contains(QLatin1String(key))) return;
        const QString text = settings.value(QLatin1String(key)).toString().trimmed().toLower();
        if (text == QLatin1String("true"))
            *target = true;
        else if (text == QLatin1String("false"))
            *target = false;
        else
            refuse(key, text, *target ? "true" : "false");
    };
    auto integer = [&](const char* key, int* target, int low, int high) {
        if (!settings.contains(QLatin1String(key))) return;
        const QString text = settings.value(QLatin1String(key)).toString().trimmed();
        bool ok = false;
        const int n = text.toInt(&ok);
        if (ok && n >= low && n <= high)
            *target = n;
        else
            refuse(key, text, std::to_string(*target));
    };
    boolean("enabled", &v.enabled);
    boolean("siteWarning", &v.siteWarning);
    integer("siteWarningStations", &v.siteWarningStations, kMinSiteWarningStations, kMaxSiteWarningStations);
    integer("staleIntervals", &v.staleIntervals, kMinStaleIntervals, kMaxStaleIntervals);
    if (settings.contains(QStringLiteral("prefix"))) {
        const QString text = settings.value(QStringLiteral("prefix")).toString();
        const std::string prefix = text.toStdString();
        if (PrefixUsable(prefix))
            v.prefix = prefix;
        else
            refuse("prefix", text, v.prefix);
    }
    settings.endGroup();
    return out;
}

void SaveConsoleSettings(QSettings& settings, const ConsoleSettings& values, const std::string& mqttPrefix)
{
    settings.beginGroup(QStringLiteral("Console"));
    settings.setValue(QStringLiteral("enabled"), values.enabled ? QStringLiteral("true") : QStringLiteral("false"));
    if (values.prefix == (PrefixUsable(mqttPrefix) ? mqttPrefix : std::string("quorel")))
        settings.remove(QStringLiteral("prefix"));
    else
        settings.setValue(QStringLiteral("prefix"), QString::fromStdString(values.prefix));
    settings.setValue(QStringLiteral("siteWarningStations"), values.siteWarningStations);
    settings.setValue(QStringLiteral("siteWarning"),
                      values.siteWarning ? QStringLiteral("true") : QStringLiteral("false"));
    settings.setValue(QStringLiteral("staleIntervals"), values.staleIntervals);
    settings.endGroup();
}

}  // namespace quorel::console
