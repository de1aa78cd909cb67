#include "app/site/site_config.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/common/station_config.h"
#include "base/checked_settings.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/text.h"
#include "console/site_level.h"
#include "history/store.h"
#include "lightning/settings.h"

namespace quorel::site {
namespace {

constexpr std::size_t kMaxConfigFileSize = 64 * 1024;
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxPath = 1024;

ConfigError Error(ConfigProblem problem, std::string message) { return ConfigError{problem, std::move(message)}; }

std::string InFolder(const std::string& folder, const std::string& path)
{
    if (path.empty() || path.front() == '/' || folder.empty()) return path;
    return folder + "/" + path;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::function<std::string(int)> Reason(LocalText text)
{
    return [text](int lang) { return std::string(text.Or(lang)); };
}

const LocalText kUnknownKey{{"unbekannter Schlüssel, übergangen", "unknown key, ignored", "clé inconnue, ignorée"}};
const LocalText kDegreesLat{{"Grad von -90 bis 90", "degrees from -90 to 90", "degrés de -90 à 90"}};
const LocalText kDegreesLon{{"Grad von -180 bis 180", "degrees from -180 to 180", "degrés de -180 à 180"}};
const LocalText kBothOrNeither{{"Breite und Länge gehören zusammen", "latitude and longitude go together",
                                "latitude et longitude vont ensemble"}};
const LocalText kRadius{{"Kilometer von 1 bis 50", "kilometres from 1 to 50", "kilomètres de 1 à 50"}};
const LocalText kText{{"höchstens 64 Zeichen, kein Steuerzeichen", "at most 64 characters, no control character",
                       "64 caractères au plus, sans caractère de contrôle"}};
const LocalText kPath{{"ein Pfad ohne Steuerzeichen", "a path without control characters",
                       "un chemin sans caractère de contrôle"}};
const LocalText kListen{{"ADRESSE:PORT, z. B. 127.0.0.1:8470 oder [::1]:8470; leer: aus",
                         "ADDRESS:PORT, e.g. 127.0.0.1:8470 or [::1]:8470; empty: off",
                         "ADRESSE:PORT, p. ex. 127.0.0.1:8470 ou [::1]:8470 ; vide : désactivé"}};
const LocalText kProtocol{{"3.1.1 oder 5", "3.1.1 or 5", "3.1.1 ou 5"}};
const LocalText kNoBroker{{"%1: kein Broker angegeben ([Mqtt] broker = mqtt://HOST oder --broker).",
                           "%1: no broker given ([Mqtt] broker = mqtt://HOST or --broker).",
                           "%1 : aucun broker indiqué ([Mqtt] broker = mqtt://HÔTE ou --broker)."}};
const LocalText kBadSite{{"--site erwartet BREITE,LÄNGE in Grad, z. B. 48.137,11.575.",
                          "--site expects LAT,LON in degrees, e.g. 48.137,11.575.",
                          "--site attend LAT,LON en degrés, p. ex. 48.137,11.575."}};
const LocalText kBadWeb{{"--web erwartet ADRESSE:PORT (leer: aus).", "--web expects ADDRESS:PORT (empty: off).",
                         "--web attend ADRESSE:PORT (vide : désactivé)."}};

bool Usable(const std::string& text, std::size_t max) { return text.size() <= max && !HasControl(text); }

// ADDRESS:PORT with an IPv6 address in brackets.
bool ListenUsable(const std::string& text)
{
    if (text.empty()) return true;
    if (!Usable(text, 300)) return false;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) return false;
    } else if (host.find(':') != std::string::npos || host.find_first_of(" /[]") != std::string::npos) {
        return false;
    }
    const auto port = publish::ParseCount(text.substr(colon + 1));
    return port && *port >= 1 && *port <= 65535;
}

std::optional<std::pair<double, double>> ParseLatLon(const std::string& text)
{
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto lat = ParseDegrees(std::string_view(text).substr(0, comma), 90);
    const auto lon = ParseDegrees(std::string_view(text).substr(comma + 1), 180);
    if (!lat || !lon) return std::nullopt;
    return std::pair{*lat, *lon};
}

// Every key and group of the file outside the table is named, with what it
// most resembles, and passed over.
void RefuseUnknown(QSettings& file, std::vector<RefusedSetting>& refused)
{
    std::vector<RefusedSetting> unknown = UnknownSettings(file, KnownSiteKeys());
    refused.insert(refused.end(), unknown.begin(), unknown.end());
}

}  // namespace

const KnownSettings& KnownSiteKeys()
{
    static const KnownSettings known(std::vector<KnownGroup>{
        {"Site", {"name", "latitude", "longitude", "radiusKm"}},
        {"Mqtt", {"broker", "prefix", "user", "credentials", "caFile", "protocol"}},
        {"Console", {"siteWarningStations", "staleIntervals"}},
        {"Warning", {"dwellMinutes"}},
        {"Notify", {"ntfyUrl", "ntfyTokenFile", "webhookUrls", "caFile", "heartbeatHours", "send/warning", "send/watch",
                    "send/allClear", "send/alarms", "send/stationFaults", "send/deliveryFailures"}},
        {"Web", {"listen", "tokenFile"}},
        {lightning::kSettingsGroup, {std::begin(lightning::kSettingsKeys), std::end(lightning::kSettingsKeys)}},
        {"History", {"database"}},
    });
    return known;
}

console::BrokerSettings SiteConfig::broker() const
{
    console::BrokerSettings b;
    b.host = mqtt.address.host;
    b.port = mqtt.address.port;
    b.tls = mqtt.address.tls;
    b.caFile = mqtt.caFile;
    b.user = mqtt.user;
    b.password = password.reveal();
    b.protocol5 = mqtt.protocol == publish::MqttProtocol::V5;
    b.willTopic = console.prefix + "/@site/status";
    b.willPayload = "offline";
    return b;
}

std::string DefaultSiteDatabase()
{
    const std::string history = history::DefaultStorePath();
    return FolderOf(history) + "/site.sqlite";
}

Outcome<SiteOptions> ParseSiteCommandLine(int argc, const char* const* argv, int lang)
{
    SiteOptions o;
    struct Valued {
        const char* name;
        std::optional<std::string> SiteOptions::*field;
    };
    static const Valued valued[] = {{"--config", &SiteOptions::configPath}, {"--broker", &SiteOptions::broker},
                                    {"--prefix", &SiteOptions::prefix},     {"--name", &SiteOptions::name},
                                    {"--site", &SiteOptions::site},         {"--web", &SiteOptions::web}};
    auto fail = [&](ConfigProblem problem, const LocalText& text, const std::string& what) {
        return Error(problem, Fill(text.Or(lang), {Shown(what)}));
    };
    for (const SiteMode mode : {SiteMode::Help, SiteMode::Version})
        for (int i = 1; i < argc; ++i) {
            const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
            if (mode == SiteMode::Help ? help : std::strcmp(argv[i], "--version") == 0) {
                o.mode = mode;
                return o;
            }
        }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--check" || arg == "--notify-test") {
            const SiteMode mode = arg == "--check" ? SiteMode::Check : SiteMode::NotifyTest;
            if (o.mode != SiteMode::Run)
                return fail(ConfigProblem::RepeatedOption,
                            {{"%1 zusammen mit einer anderen Prüfung.", "%1 together with another check.",
                              "%1 avec une autre vérification."}},
                            arg);
            o.mode = mode;
            continue;
        }
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const auto it = std::find_if(std::begin(valued), std::end(valued), [&](const Valued& v) { return arg == v.name; });
        if (it == std::end(valued))
            return fail(arg.rfind("-", 0) == 0 ? ConfigProblem::UnknownOption : ConfigProblem::UnexpectedArgument,
                        {{"unbekannte Option „%1“ (--help nennt alle).", "unknown option \"%1\" (--help lists them).",
                          "option inconnue « %1 » (--help les énumère)."}},
                        arg);
        if (!value) {
            if (i + 1 >= argc)
                return fail(ConfigProblem::MissingValue,
                            {{"%1 braucht einen Wert.", "%1 needs a value.", "%1 demande une valeur."}}, arg);
            value = argv[++i];
        }
        if (o.*(it->field))
            return fail(ConfigProblem::RepeatedOption,
                        {{"%1 ist zweimal angegeben.", "%1 is given twice.", "%1 est donnée deux fois."}}, arg);
        if (auto error = publish::CheckValueText(arg, *value, lang)) return *error;
        o.*(it->field) = *value;
    }
    return o;
}

std::string SiteHelpText(int lang)
{
    static const LocalText kHelp{{
        "Aufruf: quorel-site [OPTIONEN]\n\n"
        "Der Anlagendienst: beobachtet alle Stationen unter einem MQTT-Präfix, führt die\n"
        "eine Warnstufe der Anlage, veröffentlicht sie unter <Präfix>/@site/, zeichnet sie\n"
        "auf und benachrichtigt über [Notify].\n\n"
        "  --config DATEI     Konfiguration (Vorgabe: /etc/quorel/site.conf)\n"
        "  --broker URL       mqtt://HOST[:PORT] oder mqtts://HOST[:PORT]\n"
        "  --prefix P         Themenpräfix der Stationen\n"
        "  --name NAME        Name der Anlage\n"
        "  --site BREITE,LÄNGE  Mittelpunkt der Anlage in Grad\n"
        "  --web ADRESSE:PORT Adresse der Webseite (leer: aus)\n"
        "  --check            Konfiguration lesen, sagen, was geschähe, enden (0 gut, 2 Fehler)\n"
        "  --notify-test      eine Testnachricht über jeden Kanal senden und enden\n"
        "  --help             diese Hilfe\n"
        "  --version          die Version\n",
        "Usage: quorel-site [OPTIONS]\n\n"
        "The site service: watches every station under an MQTT prefix, keeps the site's\n"
        "one warning level, publishes it under <prefix>/@site/, records it and notifies\n"
        "through [Notify].\n\n"
        "  --config FILE      configuration (default: /etc/quorel/site.conf)\n"
        "  --broker URL       mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
        "  --prefix P         the stations' topic prefix\n"
        "  --name NAME        the site's name\n"
        "  --site LAT,LON     the site's centre in degrees\n"
        "  --web ADDR:PORT    the web page's address (empty: off)\n"
        "  --check            read the configuration, say what would be done, end (0 good, 2 bad)\n"
        "  --notify-test      send a test message through every channel and end\n"
        "  --help             this help\n"
        "  --version          the version\n",
        "Utilisation : quorel-site [OPTIONS]\n\n"
        "Le service de site : suit toutes les stations sous un préfixe MQTT, tient le niveau\n"
        "d'alerte unique du site, le publie sous <préfixe>/@site/, l'enregistre et notifie\n"
        "par [Notify].\n\n"
        "  --config FICHIER   configuration (par défaut : /etc/quorel/site.conf)\n"
        "  --broker URL       mqtt://HÔTE[:PORT] ou mqtts://HÔTE[:PORT]\n"
        "  --prefix P         préfixe de sujet des stations\n"
        "  --name NOM         nom du site\n"
        "  --site LAT,LON     centre du site en degrés\n"
        "  --web ADR:PORT     adresse de la page web (vide : désactivée)\n"
        "  --check            lire la configuration, dire ce qui serait fait, finir (0 bon, 2 erreur)\n"
        "  --notify-test      envoyer un message de test par chaque canal et finir\n"
        "  --help             cette aide\n"
        "  --version          la version\n"}};
    return kHelp.Or(lang);
}

Outcome<SiteConfig> LoadSiteConfig(const SiteOptions& options, int lang)
{
    SiteConfig config;
    const std::string path = options.configPath.value_or(DefaultConfig("site.conf"));
    const FileRead read = ReadBounded(path, kMaxConfigFileSize);
    if (read.ok)
        config.configPath = path;
    else if (!(read.missing && !options.configPath))
        return publish::FileError(path, read, lang);
    const std::string folder = config.configPath.empty() ? std::string() : FolderOf(path);
    QSettings file(QString::fromStdString(config.configPath.empty() ? std::string("/dev/null") : config.configPath),
                   QSettings::IniFormat);
    std::vector<RefusedSetting>& refused = config.refused;
    RefuseUnknown(file, refused);

    std::string name;
    std::optional<double> lat, lon;
    {
        CheckedSettings g(file, "Site", refused, lang);
        if (auto t = g.Text("name"); t && !t->empty()) {
            if (Usable(*t, kMaxName)) name = *t;
            else g.Refuse("name", *t, "\"\"", Reason(kText));
        }
        auto degrees = [&](const char* key, double bound, const LocalText& why) -> std::optional<double> {
            const auto t = g.Text(key);
            if (!t || Trim(*t).empty()) return std::nullopt;
            if (auto v = ParseDegrees(*t, bound)) return v;
            g.Refuse(key, *t, "\"\"", Reason(why));
            return std::nullopt;
        };
        lat = degrees("latitude", 90, kDegreesLat);
        lon = degrees("longitude", 180, kDegreesLon);
        if (lat.has_value() != lon.has_value()) {
            g.Refuse(lat ? "longitude" : "latitude", "", "\"\"", Reason(kBothOrNeither));
            lat = lon = std::nullopt;
        }
        if (auto t = g.Text("radiusKm")) {
            bool ok = false;
            const double v = QString::fromStdString(std::string(Trim(*t))).toDouble(&ok);
            if (ok && v >= 1 && v <= 50) config.radiusKm = v;
            else g.Refuse("radiusKm", *t, "10", Reason(kRadius));
        }
    }
    if (lat) config.centre = std::pair{*lat, *lon};

    publish::MqttConfig& m = config.mqtt;
    m.enabled = true;
    {
        CheckedSettings g(file, "Mqtt", refused, lang);
        if (auto t = g.Text("broker", kMaxPath); t && !t->empty()) {
            if (publish::ParseBrokerUrl(*t, lang).ok()) m.broker = *t;
            else g.Refuse("broker", *t, "\"\"", [t](int l) { return publish::ParseBrokerUrl(*t, l).error().message; });
        }
        if (auto t = g.Text("prefix", kMaxPath); t && !t->empty()) {
            if (!publish::CheckPrefix(*t, lang)) m.prefix = *t;
            else g.Refuse("prefix", *t, "quorel", [t](int l) { return publish::CheckPrefix(*t, l)->message; });
        }
        if (auto t = g.Text("user", kMaxPath)) {
            if (Usable(*t, kMaxName)) m.user = *t;
            else g.Refuse("user", *t, "\"\"", Reason(kText));
        }
        for (auto [key, field] : {std::pair{"credentials", &m.credentialsFile}, std::pair{"caFile", &m.caFile}})
            if (auto t = g.Text(key, kMaxPath)) {
                if (Usable(*t, kMaxPath)) *field = InFolder(folder, *t);
                else g.Refuse(key, *t, "\"\"", Reason(kPath));
            }
        if (auto t = g.Text("protocol"); t && !t->empty()) {
            if (auto p = publish::ParseProtocol(Trim(*t))) m.protocol = *p;
            else g.Refuse("protocol", *t, "3.1.1", Reason(kProtocol));
        }
    }
    {
        CheckedSettings g(file, "Console", refused, lang);
        config.console.siteWarningStations = g.Int("siteWarningStations", console::kMinSiteWarningStations,
                                                   console::kMaxSiteWarningStations, config.console.siteWarningStations);
        config.console.staleIntervals =
            g.Int("staleIntervals", console::kMinStaleIntervals, console::kMaxStaleIntervals, config.console.staleIntervals);
    }
    {
        CheckedSettings g(file, "Warning", refused, lang);
        config.dwellMinutes = g.Int("dwellMinutes", console::SiteLevelKeeper::kMinDwellMinutes,
                                    console::SiteLevelKeeper::kMaxDwellMinutes, config.dwellMinutes);
    }
    {
        CheckedSettings g(file, "Web", refused, lang);
        if (auto t = g.Text("listen", kMaxPath)) {
            const std::string v(Trim(*t));
            if (ListenUsable(v)) config.webListen = v;
            else g.Refuse("listen", *t, kDefaultWebListen, Reason(kListen));
        }
        if (auto t = g.Text("tokenFile", kMaxPath)) {
            if (Usable(*t, kMaxPath)) config.webTokenFile = InFolder(folder, *t);
            else g.Refuse("tokenFile", *t, "\"\"", Reason(kPath));
        }
    }
    {
        CheckedSettings g(file, "History", refused, lang);
        if (auto t = g.Text("database", kMaxPath)) {
            if (Usable(*t, kMaxPath)) config.database = InFolder(folder, *t);
            else g.Refuse("database", *t, "\"\"", Reason(kPath));
        }
    }

    // The options over the file: an unusable one is an error.
    if (options.broker) {
        auto address = publish::ParseBrokerUrl(*options.broker, lang);
        if (!address.ok()) return address.error();
        m.broker = *options.broker;
    }
    if (options.prefix) {
        if (auto error = publish::CheckPrefix(*options.prefix, lang)) return *error;
        m.prefix = *options.prefix;
    }
    if (options.name) {
        if (!Usable(*options.name, kMaxName) || options.name->empty())
            return Error(ConfigProblem::BadValue, "--name: " + std::string(kText.Or(lang)) + ".");
        name = *options.name;
    }
    if (options.site) {
        const auto centre = ParseLatLon(*options.site);
        if (!centre) return Error(ConfigProblem::BadValue, kBadSite.Or(lang));
        config.centre = centre;
    }
    if (options.web) {
        if (!ListenUsable(std::string(Trim(*options.web)))) return Error(ConfigProblem::BadValue, kBadWeb.Or(lang));
        config.webListen = std::string(Trim(*options.web));
    }

    if (m.broker.empty())
        return Error(ConfigProblem::MissingBroker,
                     Fill(kNoBroker.Or(lang), {config.configPath.empty() ? path : config.configPath}));
    if (auto error = publish::CheckMqttConfig(m, lang)) return *error;
    if (!m.credentialsFile.empty()) {
        auto secret = publish::ReadCredentialsFile(m.credentialsFile, lang);
        if (!secret.ok()) return secret.error();
        config.password = std::move(secret.value());
    }
    config.console.prefix = m.prefix;
    config.console.enabled = true;
    // The console's own alarms (k stations, a station gone) are the site's.
    config.console.siteWarning = true;
    config.name = name.empty() ? m.prefix : name;
    if (config.database.empty()) config.database = DefaultSiteDatabase();
    return config;
}

std::vector<std::string> SiteCheckLines(const SiteConfig& c, int lang)
{
    static const LocalText kFile{{"Konfiguration: %1", "configuration: %1", "configuration : %1"}};
    static const LocalText kNoFile{{"keine Konfigurationsdatei, Vorgaben", "no configuration file, defaults",
                                    "pas de fichier de configuration, valeurs par défaut"}};
    static const LocalText kWatch{{"Anlage „%1“: beobachtet %2/+ an %3", "site \"%1\": watches %2/+ on %3",
                                   "site « %1 » : suit %2/+ sur %3"}};
    static const LocalText kCentre{{"Mittelpunkt %1, Zielgebiet %2 km", "centre %1, target area %2 km",
                                    "centre %1, zone cible %2 km"}};
    static const LocalText kCentroid{{"Schwerpunkt der Stationen", "the stations' centroid", "barycentre des stations"}};
    static const LocalText kRules{{"Warnung ab %1 Stationen im Alarm; Station still nach %2 Intervallen; "
                                   "Entwarnung nach %3 min",
                                   "warning from %1 stations in alarm; a station silent after %2 intervals; "
                                   "all-clear after %3 min",
                                   "alerte dès %1 stations en alarme ; station muette après %2 intervalles ; "
                                   "fin d'alerte après %3 min"}};
    static const LocalText kPublish{{"veröffentlicht %1/@site/status und %1/@site/warning",
                                     "publishes %1/@site/status and %1/@site/warning",
                                     "publie %1/@site/status et %1/@site/warning"}};
    static const LocalText kHistory{{"Verlauf: %1", "history: %1", "historique : %1"}};
    char centre[64] = {};
    if (c.centre) std::snprintf(centre, sizeof centre, "%.5f,%.5f", c.centre->first, c.centre->second);
    char radius[32];
    std::snprintf(radius, sizeof radius, "%g", c.radiusKm);
    std::vector<std::string> lines;
    lines.push_back(c.configPath.empty() ? std::string(kNoFile.Or(lang)) : Fill(kFile.Or(lang), {c.configPath}));
    for (const std::string& line : RefusedTexts(c.refused, lang)) lines.push_back(line);
    lines.push_back(Fill(kWatch.Or(lang), {c.name, c.mqtt.prefix, c.mqtt.broker}));
    lines.push_back(Fill(kCentre.Or(lang), {c.centre ? std::string(centre) : std::string(kCentroid.Or(lang)), radius}));
    lines.push_back(Fill(kRules.Or(lang), {std::to_string(c.console.siteWarningStations),
                                           std::to_string(c.console.staleIntervals), std::to_string(c.dwellMinutes)}));
    lines.push_back(Fill(kPublish.Or(lang), {c.mqtt.prefix}));
    lines.push_back(Fill(kHistory.Or(lang), {c.database}));
    return lines;
}

}  // namespace quorel::site
