#include "evaluation/inputs.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "alarms/alarm_settings.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/text.h"

namespace quorel::evaluation {

namespace {

const LocalText kNoFile = {"%1: Datei nicht gefunden", "%1: no such file", "%1 : fichier introuvable"};
const LocalText kUnreadable = {"%1: nicht lesbar", "%1: cannot be read", "%1 : illisible"};
const LocalText kTooLarge = {"%1: zu groß", "%1: too large", "%1 : trop grand"};
const LocalText kStationRefused = {"%1: [Station] latitude/longitude verworfen (%2)",
                                   "%1: [Station] latitude/longitude refused (%2)",
                                   "%1 : [Station] latitude/longitude refusées (%2)"};

Configuration FromSettings(QSettings& settings, std::string name, int lang)
{
    Configuration c;
    c.name = std::move(name);
    const alarms::LoadedAlarmSettings loaded = alarms::LoadAlarmSettings(settings, lang);
    c.alarms = loaded.config;
    c.refused = loaded.refused;
    const alarms::LoadedWarningSettings warning = alarms::LoadWarningSettings(settings, lang);
    c.warning = warning.config;
    c.refused.insert(c.refused.end(), warning.refused.begin(), warning.refused.end());
    const QString lat = settings.value("Station/latitude").toString();
    const QString lon = settings.value("Station/longitude").toString();
    if (!lat.isEmpty() || !lon.isEmpty()) {
        const auto point = ParsePoint((lat + "," + lon).toStdString());
        if (point) {
            c.station = point;
        } else {
            std::fprintf(stderr, "quorel-evaluate: %s\n",
                         Fill(kStationRefused.Or(lang), {c.name, Shown((lat + "," + lon).toStdString())}).c_str());
        }
    }
    return c;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text)
{
    text = Trim(text);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<alarms::GeoPoint> ParsePoint(std::string_view text)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto lat = ParseNumber(text.substr(0, comma));
    const auto lon = ParseNumber(text.substr(comma + 1));
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
    return alarms::GeoPoint{*lat, *lon};
}

std::optional<Configuration> LoadConfiguration(const std::string& path, int lang, std::string* error)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        *error = Fill(kNoFile.Or(lang), {path});
        return std::nullopt;
    }
    if (!info.isFile() || !info.isReadable()) {
        *error = Fill(kUnreadable.Or(lang), {path});
        return std::nullopt;
    }
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *error = Fill(kUnreadable.Or(lang), {path});
        return std::nullopt;
    }
    return FromSettings(settings, path, lang);
}

Configuration DesktopConfiguration(int lang)
{
    QSettings settings("Kelmo", "Quorel");
    const std::string file = settings.fileName().toStdString();
    if (!QFileInfo::exists(settings.fileName())) {
        Configuration c;
        c.name = "defaults";
        return c;
    }
    return FromSettings(settings, file, lang);
}

std::optional<std::vector<alarms::ReferenceFlash>> LoadFlashes(const std::string& path, int lang, std::string* error)
{
    const FileRead read = ReadBounded(path, MAX_LIGHTNING_BYTES);
    if (!read.ok) {
        *error = Fill((read.missing ? kNoFile : read.tooLarge ? kTooLarge : kUnreadable).Or(lang), {path});
        return std::nullopt;
    }
    alarms::FlashParse parsed = alarms::ParseFlashCsv(read.data);
    if (parsed.problem) {
        *error = parsed.problem->text(path, lang);
        return std::nullopt;
    }
    // Cloud flashes do not strike the ground: they neither make an episode
    // nor a hazard at the site.
    std::vector<alarms::ReferenceFlash> ground;
    for (const alarms::ReferenceFlash& f : parsed.flashes)
        if (f.ground) ground.push_back(f);
    return ground;
}

std::optional<std::vector<NetworkFlash>> LoadNetwork(const std::string& path, std::int64_t latencyMs, int lang,
                                                     std::string* error)
{
    const FileRead read = ReadBounded(path, MAX_LIGHTNING_BYTES);
    if (!read.ok) {
        *error = Fill((read.missing ? kNoFile : read.tooLarge ? kTooLarge : kUnreadable).Or(lang), {path});
        return std::nullopt;
    }
    alarms::NetworkParse parsed = alarms::ParseNetworkCsv(read.data, latencyMs);
    if (parsed.problem) {
        *error = parsed.problem->text(path, lang);
        return std::nullopt;
    }
    std::stable_sort(parsed.flashes.begin(), parsed.flashes.end(), [](const NetworkFlash& a, const NetworkFlash& b) {
        return a.receivedUtcNs < b.receivedUtcNs;
    });
    return std::move(parsed.flashes);
}

}  // namespace quorel::evaluation
