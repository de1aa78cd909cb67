#include "app/common/station_config.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "app/common/known_keys.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/text.h"

namespace quorel {
namespace {

constexpr std::size_t kMaxConfigFileSize = 64 * 1024;
constexpr std::size_t kMaxConfigLine = 4096;

ConfigError Error(ConfigProblem problem, std::string message)
{
    return ConfigError{problem, std::move(message)};
}

std::string JoinPath(const std::string& folder, const std::string& path)
{
    if (path.empty() || path.front() == '/' || folder.empty())
        return path;
    return folder + "/" + path;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

namespace {

struct IniValue {
    std::string value;
    int line = 0;
};
using IniGroup = std::map<std::string, IniValue>;

ConfigError SyntaxError(const std::string& path, int line, const LocalText& why, int lang,
                        ConfigProblem problem = ConfigProblem::FileSyntax)
{
    return Error(problem, Fill(LocalText{{"%1, Zeile %2: %3", "%1, line %2: %3", "%1, ligne %2 : %3"}}.Or(lang),
                               {Shown(path), std::to_string(line), why.Or(lang)}));
}

// Reads the groups this code owns; other groups ([History], [Alarms]) are
// skipped for their own readers.
std::optional<ConfigError> ParseIni(const std::string& path, std::string_view text,
                                    std::map<std::string, IniGroup>& groups, int lang)
{
    const auto& kKnown = StationFileKeys();
    std::string group;
    int lineNumber = 0;
    std::size_t pos = 0;
    if (text.starts_with("\xEF\xBB\xBF"))
        pos = 3;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        const std::string_view raw =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (raw.size() > kMaxConfigLine)
            return SyntaxError(path, lineNumber, {{"Zeile zu lang.", "line too long.", "ligne trop longue."}}, lang);
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                return SyntaxError(path, lineNumber,
                                   {{"ungültige Gruppenzeile.", "bad group line.", "ligne de groupe incorrecte."}},
                                   lang);
            group = std::string(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty())
            return SyntaxError(path, lineNumber,
                               {{"erwartet SCHLÜSSEL = WERT.", "expected KEY = VALUE.", "attendu CLÉ = VALEUR."}},
                               lang);
        const auto known = kKnown.find(group);
        if (known == kKnown.end())
            continue;
        const std::string key(Trim(line.substr(0, eq)));
        std::string_view value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        bool keyKnown = false;
        for (const auto& k : known->second)
            keyKnown = keyKnown || k == key;
        if (!keyKnown) {
            const std::string meant = StationKnownSettings().resembling(group, key);
            return Error(ConfigProblem::UnknownKey,
                         Fill(LocalText{{"%1, Zeile %2: unbekannter Schlüssel „%3“ in [%4]%5.",
                                         "%1, line %2: unknown key \"%3\" in [%4]%5.",
                                         "%1, ligne %2 : clé inconnue « %3 » dans [%4]%5."}}
                                  .Or(lang),
                              {Shown(path), std::to_string(lineNumber), Shown(key), group,
                               meant.empty() ? std::string()
                                             : Fill(LocalText{{" (gemeint: %1?)", " (did you mean %1?)",
                                                               " (vouliez-vous dire %1 ?)"}}
                                                        .Or(lang),
                                                    {meant})}));
        }
        IniGroup& g = groups[group];
        if (g.count(key))
            return Error(ConfigProblem::RepeatedKey,
                         Fill(LocalText{{"%1, Zeile %2: Schlüssel „%3“ steht schon in Zeile %4.",
                                         "%1, line %2: key \"%3\" already given on line %4.",
                                         "%1, ligne %2 : clé « %3 » déjà donnée à la ligne %4."}}
                                  .Or(lang),
                              {Shown(path), std::to_string(lineNumber), key, std::to_string(g[key].line)}));
        g[key] = IniValue{std::string(value), lineNumber};
    }
    return std::nullopt;
}

ConfigError ValueError(const std::string& path, const std::string& key, const IniValue& v, const LocalText& why,
                       int lang)
{
    return Error(ConfigProblem::BadValue,
                 Fill(LocalText{{"%1, Zeile %2: %3 = „%4“: %5", "%1, line %2: %3 = \"%4\": %5",
                                 "%1, ligne %2 : %3 = « %4 » : %5"}}
                          .Or(lang),
                      {Shown(path), std::to_string(v.line), key, Shown(v.value), why.Or(lang)}));
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& StationFileKeys()
{
    static const std::map<std::string, std::vector<std::string>> kKnown = {
        {"Station", {"port", "name", "latitude", "longitude", "label"}},
        {"Mqtt", {"enabled", "broker", "prefix", "station", "user", "caFile", "interval", "homeAssistant",
                  "protocol", "credentials"}},
    };
    return kKnown;
}

std::string InstalledStationConfig(const std::string& program, const std::string& sysconfDir)
{
    return InstalledConfig(program, sysconfDir, "station.conf");
}

std::string InstalledConfig(const std::string& program, const std::string& sysconfDir, const std::string& name)
{
    const std::filesystem::path file = std::filesystem::path("quorel") / name;
    if (!sysconfDir.empty() && sysconfDir.front() == '/')
        return (std::filesystem::path(sysconfDir) / file).lexically_normal().string();
    // <prefix>/bin/<program>: the prefix is two folders up.
    std::filesystem::path prefix = std::filesystem::path(program).lexically_normal().parent_path().parent_path();
    if (prefix.empty()) prefix = ".";
    // GNUInstallDirs: the /usr prefix keeps its configuration in /etc.
    if (prefix == "/usr" || prefix == "/")
        return (std::filesystem::path("/etc") / file).string();
    return (prefix / (sysconfDir.empty() ? std::string("etc") : sysconfDir) / file).lexically_normal().string();
}

std::string DefaultStationConfig() { return DefaultConfig("station.conf"); }

std::string DefaultConfig(const std::string& file)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "/etc/quorel/" + file;
    return InstalledConfig(program.string(), QUOREL_INSTALL_SYSCONFDIR, file);
}

std::optional<double> ParseDegrees(std::string_view text, double bound)
{
    text = Trim(text);
    if (text.empty() || text.size() > 32) return std::nullopt;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    bool digit = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') digit = true;
        else if (text[i] == '.' && !point) point = true;
        else return std::nullopt;
    }
    if (!digit) return std::nullopt;
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    if (!(v >= -bound && v <= bound)) return std::nullopt;
    return v;
}

Outcome<StationConfig> LoadStationConfig(const StationOptions& options, int lang)
{
    StationConfig config;
    const std::string path = options.configPath.value_or(DefaultStationConfig());
    std::map<std::string, IniGroup> groups;
    const FileRead file = ReadBounded(path, kMaxConfigFileSize);
    if (file.ok) {
        config.configPath = path;
        if (auto error = ParseIni(path, file.data, groups, lang))
            return *error;
    } else if (!(file.missing && !options.configPath)) {
        return publish::FileError(path, file, lang);
    }
    const std::string folder = config.configPath.empty() ? std::string() : FolderOf(path);

    IniGroup& station = groups["Station"];
    IniGroup& mqtt = groups["Mqtt"];
    if (station.count("port"))
        config.port = station["port"].value;
    if (station.count("name"))
        config.name = station["name"].value;
    // An empty value is no value, as in the shipped file, which lists every key.
    for (const char* key : {"latitude", "longitude", "label"})
        if (station.count(key) && Trim(station[key].value).empty()) station.erase(key);
    if (station.count("latitude") != station.count("longitude")) {
        const char* missing = station.count("latitude") ? "longitude" : "latitude";
        return Error(ConfigProblem::BadValue,
                     Fill(LocalText{{"%1: [Station] %2 fehlt (Breite und Länge gehören zusammen).",
                                     "%1: [Station] %2 is missing (latitude and longitude go together).",
                                     "%1 : [Station] %2 manque (latitude et longitude vont ensemble)."}}
                              .Or(lang),
                          {Shown(path), missing}));
    }
    if (station.count("latitude")) {
        const auto degrees = ParseDegrees;
        publish::StationLocation location;
        const auto lat = degrees(station["latitude"].value, 90);
        if (!lat)
            return ValueError(path, "latitude", station["latitude"],
                              {{"erwartet Grad von -90 bis 90.", "expected degrees from -90 to 90.",
                                "attendu des degrés de -90 à 90."}},
                              lang);
        const auto lon = degrees(station["longitude"].value, 180);
        if (!lon)
            return ValueError(path, "longitude", station["longitude"],
                              {{"erwartet Grad von -180 bis 180.", "expected degrees from -180 to 180.",
                                "attendu des degrés de -180 à 180."}},
                              lang);
        location.latitude = *lat;
        location.longitude = *lon;
        if (station.count("label")) {
            location.label = std::string(Trim(station["label"].value));
            if (location.label.size() > publish::kMaxLocationLabel || HasControl(location.label))
                return ValueError(path, "label", station["label"],
                                  {{"höchstens 64 Zeichen, kein Steuerzeichen.",
                                    "at most 64 characters, no control character.",
                                    "64 caractères au plus, sans caractère de contrôle."}},
                                  lang);
        }
        config.location = location;
    }

    publish::MqttConfig& m = config.mqtt;
    if (mqtt.count("enabled")) {
        const auto b = publish::ParseBool(mqtt["enabled"].value);
        if (!b)
            return ValueError(path, "enabled", mqtt["enabled"],
                              {{"erwartet true oder false.", "expected true or false.", "attendu true ou false."}},
                              lang);
        m.enabled = *b;
    }
    if (mqtt.count("homeAssistant")) {
        const auto b = publish::ParseBool(mqtt["homeAssistant"].value);
        if (!b)
            return ValueError(path, "homeAssistant", mqtt["homeAssistant"],
                              {{"erwartet true oder false.", "expected true or false.", "attendu true ou false."}},
                              lang);
        m.homeAssistant = *b;
    }
    if (mqtt.count("interval")) {
        const auto n = publish::ParseCount(Trim(mqtt["interval"].value));
        if (!n || *n < publish::kMinInterval || *n > publish::kMaxInterval)
            return ValueError(
                path, "interval", mqtt["interval"],
                {{"erwartet 1 bis 3600 Sekunden.", "expected 1 to 3600 seconds.", "attendu 1 à 3600 secondes."}}, lang);
        m.intervalSeconds = *n;
    }
    if (mqtt.count("protocol")) {
        const auto p = publish::ParseProtocol(mqtt["protocol"].value);
        if (!p)
            return ValueError(path, "protocol", mqtt["protocol"],
                              {{"erwartet 3.1.1 oder 5.", "expected 3.1.1 or 5.", "attendu 3.1.1 ou 5."}}, lang);
        m.protocol = *p;
    }
    if (mqtt.count("broker"))
        m.broker = mqtt["broker"].value;
    if (mqtt.count("prefix"))
        m.prefix = mqtt["prefix"].value;
    if (mqtt.count("station"))
        m.station = mqtt["station"].value;
    if (mqtt.count("user"))
        m.user = mqtt["user"].value;
    if (mqtt.count("caFile"))
        m.caFile = JoinPath(folder, mqtt["caFile"].value);
    if (mqtt.count("credentials"))
        m.credentialsFile = JoinPath(folder, mqtt["credentials"].value);

    if (options.port)
        config.port = *options.port;
    if (options.name) {
        config.name = *options.name;
        m.station = *options.name;
    }
    if (options.broker) {
        m.broker = *options.broker;
        m.enabled = true;
    }
    if (options.prefix)
        m.prefix = *options.prefix;

    if (auto error = publish::CheckValueText("port", config.port, lang))
        return *error;
    if (auto error = publish::CheckValueText("name", config.name, lang))
        return *error;
    if (m.station.empty() && !config.name.empty())
        m.station = publish::TopicSafeName(config.name, "");
    if (auto error = publish::CheckMqttConfig(m, lang))
        return *error;
    if (m.enabled && !m.credentialsFile.empty()) {
        auto secret = publish::ReadCredentialsFile(m.credentialsFile, lang);
        if (!secret.ok())
            return secret.error();
        config.password = std::move(secret.value());
    }
    return config;
}

}  // namespace quorel
