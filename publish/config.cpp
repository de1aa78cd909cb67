#include "publish/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "publish/texts.h"

namespace quorel::publish {
namespace {

constexpr std::size_t kMaxConfigFileSize = 64 * 1024;
constexpr std::size_t kMaxConfigLine = 4096;
constexpr std::size_t kMaxCredentialsSize = 1024;
constexpr std::size_t kMaxCaFileSize = 1024 * 1024;
constexpr std::size_t kMaxHostLength = 253;

ConfigError Error(ConfigProblem problem, std::string message)
{
    return ConfigError{problem, std::move(message)};
}

bool HasControl(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Shows a value from outside in a message: control characters as '?', cut
// to a readable length.
std::string Shown(std::string_view s)
{
    std::string out;
    for (unsigned char c : s.substr(0, 80))
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    if (s.size() > 80)
        out += "...";
    return out;
}

std::optional<ConfigError> CheckText(std::string_view what, std::string_view value, int language)
{
    if (value.size() > kMaxValueLength)
        return Error(ConfigProblem::BadValue,
                     Fill(Pick(language, "%1 ist zu lang (höchstens %2 Zeichen).",
                               "%1 is too long (at most %2 characters).",
                               "%1 est trop long (%2 caractères au plus)."),
                          {what, std::to_string(kMaxValueLength)}));
    if (HasControl(value))
        return Error(ConfigProblem::BadValue,
                     Fill(Pick(language, "%1 enthält ein Steuerzeichen.",
                               "%1 contains a control character.",
                               "%1 contient un caractère de contrôle."),
                          {what}));
    return std::nullopt;
}

std::optional<int> ParseInt(std::string_view s)
{
    if (s.empty() || s.size() > 9)
        return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool ValidHostName(std::string_view host)
{
    if (host.empty() || host.size() > kMaxHostLength || host.front() == '-' || host.front() == '.')
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return host.find("..") == std::string_view::npos;
}

bool ValidIpv6(std::string_view host)
{
    if (host.size() < 2 || host.size() > 45)
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
                        c == ':' || c == '.';
        if (!ok)
            return false;
    }
    return host.find(':') != std::string_view::npos;
}

// Reads a whole file of at most `limit` bytes through one descriptor, so
// the checks and the read see the same file.
struct FileRead {
    bool ok = false;
    bool missing = false;
    bool tooLarge = false;
    bool notRegular = false;
    mode_t mode = 0;
    std::string reason;
    std::string data;
};

FileRead ReadBounded(const std::string& path, std::size_t limit)
{
    FileRead r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        r.missing = errno == ENOENT;
        r.reason = std::strerror(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.reason = std::strerror(errno);
        ::close(fd);
        return r;
    }
    r.mode = st.st_mode;
    if (!S_ISREG(st.st_mode)) {
        r.notRegular = true;
        ::close(fd);
        return r;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        r.tooLarge = true;
        ::close(fd);
        return r;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.reason = std::strerror(errno);
            ::close(fd);
            return r;
        }
        if (n == 0)
            break;
        if (r.data.size() + static_cast<std::size_t>(n) > limit) {
            r.tooLarge = true;
            ::close(fd);
            return r;
        }
        r.data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.ok = true;
    return r;
}

ConfigError UnreadableError(const std::string& path, const FileRead& r, int language)
{
    if (r.tooLarge)
        return Error(ConfigProblem::FileTooLarge,
                     Fill(Pick(language, "Die Datei %1 ist zu groß.", "The file %1 is too large.",
                               "Le fichier %1 est trop volumineux."),
                          {Shown(path)}));
    if (r.notRegular)
        return Error(ConfigProblem::FileUnreadable,
                     Fill(Pick(language, "%1 ist keine gewöhnliche Datei.", "%1 is not a regular file.",
                               "%1 n'est pas un fichier ordinaire."),
                          {Shown(path)}));
    return Error(ConfigProblem::FileUnreadable,
                 Fill(Pick(language, "Die Datei %1 kann nicht gelesen werden: %2",
                           "Cannot read the file %1: %2", "Impossible de lire le fichier %1 : %2"),
                      {Shown(path), r.reason}));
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

// ---- broker address ----

Outcome<BrokerAddress> ParseBrokerUrl(std::string_view url, int language)
{
    auto bad = [&](const char* de, const char* en, const char* fr) {
        return Error(ConfigProblem::BadBrokerUrl,
                     Fill(Pick(language, "Ungültige Broker-Adresse „%1“: %2",
                               "Bad broker address \"%1\": %2", "Adresse de broker incorrecte « %1 » : %2"),
                          {Shown(url), Pick(language, de, en, fr)}));
    };
    if (url.size() > 300 || HasControl(url))
        return bad("zu lang oder mit Steuerzeichen.", "too long or with a control character.",
                   "trop longue ou avec un caractère de contrôle.");
    BrokerAddress address;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return bad("erwartet mqtt://HOST[:PORT] oder mqtts://HOST[:PORT].",
                   "expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT].",
                   "attendu mqtt://HÔTE[:PORT] ou mqtts://HÔTE[:PORT].");
    const std::string scheme = Lower(url.substr(0, sep));
    if (scheme == "mqtt") {
        address.tls = false;
        address.port = kMqttPort;
    } else if (scheme == "mqtts") {
        address.tls = true;
        address.port = kMqttsPort;
    } else {
        return bad("nur die Schemata mqtt:// und mqtts:// sind möglich.",
                   "only the schemes mqtt:// and mqtts:// are possible.",
                   "seuls les schémas mqtt:// et mqtts:// sont possibles.");
    }
    std::string_view rest = url.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.find('@') != std::string_view::npos)
        return bad("Benutzer und Passwort gehören nicht in die Adresse.",
                   "user and password do not belong in the address.",
                   "l'utilisateur et le mot de passe n'ont pas leur place dans l'adresse.");
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return bad("nach Host und Port darf nichts folgen.", "nothing may follow host and port.",
                   "rien ne peut suivre l'hôte et le port.");
    std::string_view host;
    std::string_view port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return bad("„]“ fehlt.", "missing \"]\".", "« ] » manquant.");
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return bad("nach „]“ darf nur :PORT folgen.", "only :PORT may follow \"]\".",
                           "seul :PORT peut suivre « ] ».");
            port = after.substr(1);
            hasPort = true;
        }
        if (!ValidIpv6(host))
            return bad("ungültige IPv6-Adresse.", "bad IPv6 address.", "adresse IPv6 incorrecte.");
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            hasPort = true;
        }
        if (host.empty())
            return bad("der Host fehlt.", "the host is missing.", "l'hôte manque.");
        if (!ValidHostName(host))
            return bad("ungültiger Hostname.", "bad host name.", "nom d'hôte incorrect.");
    }
    if (hasPort) {
        const auto value = ParseInt(port);
        if (!value || *value < 1 || *value > 65535)
            return bad("der Port muss zwischen 1 und 65535 liegen.", "the port must lie between 1 and 65535.",
                       "le port doit être compris entre 1 et 65535.");
        address.port = *value;
    }
    address.host = std::string(host);
    return address;
}

// ---- topics ----

std::string TopicSafeName(std::string_view name, std::string_view fallback)
{
    auto fold = [](std::string_view in) {
        std::string out;
        bool pendingSeparator = false;
        for (unsigned char c : in) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_' || c == '.';
            if (!keep) {
                pendingSeparator = true;
                continue;
            }
            if (pendingSeparator && !out.empty())
                out.push_back('_');
            pendingSeparator = false;
            out.push_back(static_cast<char>(c));
            if (out.size() >= kMaxStationLength)
                break;
        }
        while (!out.empty() && (out.back() == '_' || out.back() == '.' || out.back() == '-'))
            out.pop_back();
        std::size_t lead = 0;
        while (lead < out.size() && (out[lead] == '_' || out[lead] == '.' || out[lead] == '-'))
            ++lead;
        return out.substr(lead);
    };
    std::string result = fold(name);
    if (result.empty())
        result = fold(fallback);
    if (result.empty())
        result = "quorel";
    return result;
}

std::optional<ConfigError> CheckStationName(std::string_view name, int language)
{
    if (name.empty() || name.size() > kMaxStationLength || HasControl(name) ||
        name.find_first_of("/+#") != std::string_view::npos || name.front() == '$')
        return Error(ConfigProblem::BadTopic,
                     Fill(Pick(language,
                               "Stationsname „%1“ ist unbrauchbar: 1 bis %2 Zeichen, ohne / + # $ und Steuerzeichen.",
                               "Station name \"%1\" is unusable: 1 to %2 characters, without / + # $ and control characters.",
                               "Nom de station « %1 » inutilisable : 1 à %2 caractères, sans / + # $ ni caractères de contrôle."),
                          {Shown(name), std::to_string(kMaxStationLength)}));
    return std::nullopt;
}

std::optional<ConfigError> CheckPrefix(std::string_view prefix, int language)
{
    const bool bad = prefix.empty() || prefix.size() > kMaxPrefixLength || HasControl(prefix) ||
                     prefix.find_first_of("+#") != std::string_view::npos || prefix.front() == '$' ||
                     prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos;
    if (bad)
        return Error(ConfigProblem::BadTopic,
                     Fill(Pick(language,
                               "Themenpräfix „%1“ ist unbrauchbar: 1 bis %2 Zeichen, Ebenen durch / getrennt, ohne + # $ und leere Ebenen.",
                               "Topic prefix \"%1\" is unusable: 1 to %2 characters, levels separated by /, without + # $ and empty levels.",
                               "Préfixe de sujet « %1 » inutilisable : 1 à %2 caractères, niveaux séparés par /, sans + # $ ni niveau vide."),
                          {Shown(prefix), std::to_string(kMaxPrefixLength)}));
    return std::nullopt;
}

// ---- settings values ----

const char* ProtocolName(MqttProtocol protocol)
{
    return protocol == MqttProtocol::V5 ? "5" : "3.1.1";
}

std::optional<MqttProtocol> ParseProtocol(std::string_view text)
{
    text = Trim(text);
    if (text == "3.1.1")
        return MqttProtocol::V311;
    if (text == "5" || text == "5.0")
        return MqttProtocol::V5;
    return std::nullopt;
}

std::optional<bool> ParseBool(std::string_view text)
{
    const std::string v = Lower(Trim(text));
    if (v == "true" || v == "yes" || v == "on" || v == "1")
        return true;
    if (v == "false" || v == "no" || v == "off" || v == "0")
        return false;
    return std::nullopt;
}

std::optional<ConfigError> CheckMqttConfig(MqttConfig& config, int language)
{
    for (const auto& [what, value] :
         {std::pair<const char*, const std::string*>{"broker", &config.broker}, {"prefix", &config.prefix},
          {"station", &config.station}, {"user", &config.user}, {"caFile", &config.caFile},
          {"credentials", &config.credentialsFile}})
        if (auto error = CheckText(what, *value, language))
            return error;
    if (config.intervalSeconds < kMinInterval || config.intervalSeconds > kMaxInterval)
        return Error(ConfigProblem::BadValue,
                     Fill(Pick(language, "interval muss zwischen %1 und %2 Sekunden liegen.",
                               "interval must lie between %1 and %2 seconds.",
                               "interval doit être compris entre %1 et %2 secondes."),
                          {std::to_string(kMinInterval), std::to_string(kMaxInterval)}));
    if (config.broker.empty()) {
        if (config.enabled)
            return Error(ConfigProblem::MissingBroker,
                         Pick(language, "Veröffentlichen ist eingeschaltet, aber kein Broker angegeben (broker = mqtt://HOST).",
                              "Publishing is enabled but no broker is given (broker = mqtt://HOST).",
                              "La publication est activée mais aucun broker n'est indiqué (broker = mqtt://HÔTE)."));
    } else {
        auto address = ParseBrokerUrl(config.broker, language);
        if (!address.ok())
            return address.error();
        config.address = address.value();
    }
    if (auto error = CheckPrefix(config.prefix, language))
        return error;
    if (!config.station.empty())
        if (auto error = CheckStationName(config.station, language))
            return error;
    if (!config.caFile.empty() && !config.broker.empty() && !config.address.tls)
        return Error(ConfigProblem::BadValue,
                     Pick(language, "caFile gilt nur für mqtts://-Broker.", "caFile applies to mqtts:// brokers only.",
                          "caFile ne s'applique qu'aux brokers mqtts://."));
    if (!config.credentialsFile.empty() && config.user.empty())
        return Error(ConfigProblem::BadValue,
                     Pick(language, "Ein Passwort (credentials) braucht einen Benutzernamen (user).",
                          "A password (credentials) needs a user name (user).",
                          "Un mot de passe (credentials) nécessite un nom d'utilisateur (user)."));
    if (config.enabled && !config.caFile.empty()) {
        const FileRead r = ReadBounded(config.caFile, kMaxCaFileSize);
        if (!r.ok)
            return UnreadableError(config.caFile, r, language);
    }
    return std::nullopt;
}

Outcome<Secret> ReadCredentialsFile(const std::string& path, int language)
{
    FileRead r = ReadBounded(path, kMaxCredentialsSize);
    if (r.notRegular || (r.mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        Secret wipe(r.data);
        return Error(ConfigProblem::CredentialsExposed,
                     Fill(Pick(language,
                               "Die Zugangsdatei %1 wird nicht gelesen: sie muss eine gewöhnliche Datei sein, die nur ihr Besitzer lesen kann (chmod 600).",
                               "The credentials file %1 is refused: it must be a regular file readable by its owner only (chmod 600).",
                               "Le fichier d'identification %1 est refusé : ce doit être un fichier ordinaire lisible par son seul propriétaire (chmod 600)."),
                          {Shown(path)}));
    }
    if (!r.ok)
        return UnreadableError(path, r, language);
    Secret content(r.data);
    {
        Secret wipe(std::move(r.data));
    }
    std::string_view text(content.reveal());
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    if (text.empty() || HasControl(text))
        return Error(ConfigProblem::CredentialsInvalid,
                     Fill(Pick(language,
                               "Die Zugangsdatei %1 muss genau eine Zeile mit dem Passwort enthalten.",
                               "The credentials file %1 must hold exactly one line with the password.",
                               "Le fichier d'identification %1 doit contenir une seule ligne avec le mot de passe."),
                          {Shown(path)}));
    return Secret(text);
}

// ---- command line ----

namespace {

struct ValueOption {
    const char* name;
    std::optional<std::string> StationOptions::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--config", &StationOptions::configPath}, {"--port", &StationOptions::port},
    {"--broker", &StationOptions::broker},     {"--prefix", &StationOptions::prefix},
    {"--name", &StationOptions::name},
};

}  // namespace

Outcome<StationOptions> ParseStationOptions(int argc, const char* const* argv, int language)
{
    StationOptions options;
    bool station = false;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--station")
            station = true;
        else if (arg == "--help" || arg == "-h")
            help = true;
    }
    if (help) {
        options.mode = RunMode::Help;
        return options;
    }
    options.mode = station ? RunMode::Station : RunMode::Desktop;

    bool stationSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--station") {
            if (stationSeen)
                return Error(ConfigProblem::RepeatedOption,
                             Fill(Pick(language, "Option %1 ist doppelt angegeben.", "Option %1 is given twice.",
                                       "L'option %1 est donnée deux fois."),
                                  {"--station"}));
            stationSeen = true;
            continue;
        }
        const std::string_view name = arg.substr(0, arg.find('='));
        const ValueOption* option = nullptr;
        for (const auto& candidate : kValueOptions)
            if (name == candidate.name)
                option = &candidate;
        if (option == nullptr) {
            if (!station)
                continue;  // the desktop program's (or Qt's) own argument
            if (arg.starts_with("-"))
                return Error(ConfigProblem::UnknownOption,
                             Fill(Pick(language, "Unbekannte Option %1 (siehe quorel --help).",
                                       "Unknown option %1 (see quorel --help).",
                                       "Option inconnue %1 (voir quorel --help)."),
                                  {Shown(name)}));
            return Error(ConfigProblem::UnexpectedArgument,
                         Fill(Pick(language, "Unerwartetes Argument „%1“ (siehe quorel --help).",
                                   "Unexpected argument \"%1\" (see quorel --help).",
                                   "Argument inattendu « %1 » (voir quorel --help)."),
                              {Shown(arg)}));
        }
        if (!station)
            return Error(ConfigProblem::NeedsStation,
                         Fill(Pick(language, "Option %1 gilt nur zusammen mit --station.",
                                   "Option %1 applies only together with --station.",
                                   "L'option %1 ne s'applique qu'avec --station."),
                              {option->name}));
        std::string_view value;
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else {
            if (i + 1 >= argc || argv[i + 1] == nullptr || std::string_view(argv[i + 1]).starts_with("--"))
                return Error(ConfigProblem::MissingValue,
                             Fill(Pick(language, "Option %1 braucht einen Wert.", "Option %1 needs a value.",
                                       "L'option %1 demande une valeur."),
                                  {option->name}));
            value = argv[++i];
        }
        if (value.empty())
            return Error(ConfigProblem::MissingValue,
                         Fill(Pick(language, "Option %1 braucht einen Wert.", "Option %1 needs a value.",
                                   "L'option %1 demande une valeur."),
                              {option->name}));
        if (auto error = CheckText(option->name, value, language))
            return *error;
        auto& field = options.*(option->field);
        if (field)
            return Error(ConfigProblem::RepeatedOption,
                         Fill(Pick(language, "Option %1 ist doppelt angegeben.", "Option %1 is given twice.",
                                   "L'option %1 est donnée deux fois."),
                              {option->name}));
        field = std::string(value);
    }
    return options;
}

std::string StationHelpText(int language)
{
    return Fill(Pick(language,
                     "Aufruf: quorel [--station [OPTIONEN]]\n"
                     "\n"
                     "Ohne Optionen startet das Programm mit seinem Fenster.\n"
                     "\n"
                     "  --station         als Stationsdienst ohne Fenster laufen: das Messgerät lesen\n"
                     "                    und die Messwerte per MQTT veröffentlichen\n"
                     "  --config DATEI    Konfigurationsdatei (Vorgabe %1)\n"
                     "  --port PFAD       serieller Anschluss des Messgeräts (Vorgabe: die erste FTDI-Brücke)\n"
                     "  --broker URL      MQTT-Broker, mqtt://HOST[:PORT] oder mqtts://HOST[:PORT];\n"
                     "                    schaltet das Veröffentlichen ein\n"
                     "  --prefix THEMA    Themenpräfix (Vorgabe quorel)\n"
                     "  --name STATION    Name der Station, auch ihre Themenebene\n"
                     "  --help            diesen Text zeigen\n"
                     "\n"
                     "Optionen gehen den Werten der Datei vor. Bei einem Fehler endet das Programm\n"
                     "mit Status 2 und einer Meldung auf stderr.\n",
                     "Usage: quorel [--station [OPTIONS]]\n"
                     "\n"
                     "Without options the program starts with its window.\n"
                     "\n"
                     "  --station         run as the station service without a window: read the\n"
                     "                    instrument and publish its readings over MQTT\n"
                     "  --config FILE     configuration file (default %1)\n"
                     "  --port PATH       the instrument's serial port (default: the first FTDI bridge)\n"
                     "  --broker URL      MQTT broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT];\n"
                     "                    enables publishing\n"
                     "  --prefix TOPIC    topic prefix (default quorel)\n"
                     "  --name STATION    the station's name, also its topic level\n"
                     "  --help            show this text\n"
                     "\n"
                     "Options take precedence over the file. On an error the program ends with\n"
                     "status 2 and a message on stderr.\n",
                     "Utilisation : quorel [--station [OPTIONS]]\n"
                     "\n"
                     "Sans option, le programme démarre avec sa fenêtre.\n"
                     "\n"
                     "  --station         fonctionner en service de station sans fenêtre : lire\n"
                     "                    l'instrument et publier ses mesures par MQTT\n"
                     "  --config FICHIER  fichier de configuration (par défaut %1)\n"
                     "  --port CHEMIN     port série de l'instrument (par défaut : le premier pont FTDI)\n"
                     "  --broker URL      broker MQTT, mqtt://HÔTE[:PORT] ou mqtts://HÔTE[:PORT] ;\n"
                     "                    active la publication\n"
                     "  --prefix SUJET    préfixe des sujets (par défaut quorel)\n"
                     "  --name STATION    nom de la station, aussi son niveau de sujet\n"
                     "  --help            afficher ce texte\n"
                     "\n"
                     "Les options l'emportent sur le fichier. En cas d'erreur, le programme se\n"
                     "termine avec le code 2 et un message sur stderr.\n"),
                {kDefaultStationConfig});
}

// ---- configuration file ----

namespace {

struct IniValue {
    std::string value;
    int line = 0;
};
using IniGroup = std::map<std::string, IniValue>;

ConfigError SyntaxError(const std::string& path, int line, const char* de, const char* en, const char* fr,
                        int language, ConfigProblem problem = ConfigProblem::FileSyntax)
{
    return Error(problem, Fill(Pick(language, "%1, Zeile %2: %3", "%1, line %2: %3", "%1, ligne %2 : %3"),
                               {Shown(path), std::to_string(line), Pick(language, de, en, fr)}));
}

// Reads the groups this code owns; other groups ([History], [Alarms]) are
// skipped for their own readers.
std::optional<ConfigError> ParseIni(const std::string& path, std::string_view text,
                                    std::map<std::string, IniGroup>& groups, int language)
{
    static const std::map<std::string, std::vector<std::string>> kKnown = {
        {"Station", {"port", "name", "latitude", "longitude", "label"}},
        {"Mqtt", {"enabled", "broker", "prefix", "station", "user", "caFile", "interval", "homeAssistant",
                  "protocol", "credentials"}},
    };
    std::string group;
    int lineNumber = 0;
    std::size_t pos = 0;
    if (text.starts_with("\xEF\xBB\xBF"))
        pos = 3;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        const std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (raw.size() > kMaxConfigLine)
            return SyntaxError(path, lineNumber, "Zeile zu lang.", "line too long.", "ligne trop longue.", language);
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                return SyntaxError(path, lineNumber, "ungültige Gruppenzeile.", "bad group line.",
                                   "ligne de groupe incorrecte.", language);
            group = std::string(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty())
            return SyntaxError(path, lineNumber, "erwartet SCHLÜSSEL = WERT.", "expected KEY = VALUE.",
                               "attendu CLÉ = VALEUR.", language);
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
        if (!keyKnown)
            return Error(ConfigProblem::UnknownKey,
                         Fill(Pick(language, "%1, Zeile %2: unbekannter Schlüssel „%3“ in [%4].",
                                   "%1, line %2: unknown key \"%3\" in [%4].",
                                   "%1, ligne %2 : clé inconnue « %3 » dans [%4]."),
                              {Shown(path), std::to_string(lineNumber), Shown(key), group}));
        IniGroup& g = groups[group];
        if (g.count(key))
            return Error(ConfigProblem::RepeatedKey,
                         Fill(Pick(language, "%1, Zeile %2: Schlüssel „%3“ steht schon in Zeile %4.",
                                   "%1, line %2: key \"%3\" already given on line %4.",
                                   "%1, ligne %2 : clé « %3 » déjà donnée à la ligne %4."),
                              {Shown(path), std::to_string(lineNumber), key, std::to_string(g[key].line)}));
        g[key] = IniValue{std::string(value), lineNumber};
    }
    return std::nullopt;
}

ConfigError ValueError(const std::string& path, const std::string& key, const IniValue& v, const char* de,
                       const char* en, const char* fr, int language)
{
    return Error(ConfigProblem::BadValue,
                 Fill(Pick(language, "%1, Zeile %2: %3 = „%4“: %5", "%1, line %2: %3 = \"%4\": %5",
                           "%1, ligne %2 : %3 = « %4 » : %5"),
                      {Shown(path), std::to_string(v.line), key, Shown(v.value), Pick(language, de, en, fr)}));
}

}  // namespace

Outcome<StationConfig> LoadStationConfig(const StationOptions& options, int language)
{
    StationConfig config;
    const std::string path = options.configPath.value_or(kDefaultStationConfig);
    std::map<std::string, IniGroup> groups;
    const FileRead file = ReadBounded(path, kMaxConfigFileSize);
    if (file.ok) {
        config.configPath = path;
        if (auto error = ParseIni(path, file.data, groups, language))
            return *error;
    } else if (!(file.missing && !options.configPath)) {
        return UnreadableError(path, file, language);
    }
    const std::string folder = config.configPath.empty() ? std::string() : FolderOf(path);

    IniGroup& station = groups["Station"];
    IniGroup& mqtt = groups["Mqtt"];
    if (station.count("port"))
        config.port = station["port"].value;
    if (station.count("name"))
        config.name = station["name"].value;
    if (station.count("latitude") != station.count("longitude")) {
        const char* missing = station.count("latitude") ? "longitude" : "latitude";
        return Error(ConfigProblem::BadValue,
                     Fill(Pick(language, "%1: [Station] %2 fehlt (Breite und Länge gehören zusammen).",
                               "%1: [Station] %2 is missing (latitude and longitude go together).",
                               "%1 : [Station] %2 manque (latitude et longitude vont ensemble)."),
                          {Shown(path), missing}));
    }
    if (station.count("latitude")) {
        // Decimal degrees with a point, within the globe.
        auto degrees = [](std::string_view text, double bound) -> std::optional<double> {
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
        };
        StationLocation location;
        const auto lat = degrees(station["latitude"].value, 90);
        if (!lat)
            return ValueError(path, "latitude", station["latitude"], "erwartet Grad von -90 bis 90.",
                              "expected degrees from -90 to 90.", "attendu des degrés de -90 à 90.", language);
        const auto lon = degrees(station["longitude"].value, 180);
        if (!lon)
            return ValueError(path, "longitude", station["longitude"], "erwartet Grad von -180 bis 180.",
                              "expected degrees from -180 to 180.", "attendu des degrés de -180 à 180.", language);
        location.latitude = *lat;
        location.longitude = *lon;
        if (station.count("label")) {
            location.label = std::string(Trim(station["label"].value));
            if (location.label.size() > kMaxLocationLabel || HasControl(location.label))
                return ValueError(path, "label", station["label"], "höchstens 64 Zeichen, kein Steuerzeichen.",
                                  "at most 64 characters, no control character.",
                                  "64 caractères au plus, sans caractère de contrôle.", language);
        }
        config.location = location;
    }

    MqttConfig& m = config.mqtt;
    if (mqtt.count("enabled")) {
        const auto b = ParseBool(mqtt["enabled"].value);
        if (!b)
            return ValueError(path, "enabled", mqtt["enabled"], "erwartet true oder false.",
                              "expected true or false.", "attendu true ou false.", language);
        m.enabled = *b;
    }
    if (mqtt.count("homeAssistant")) {
        const auto b = ParseBool(mqtt["homeAssistant"].value);
        if (!b)
            return ValueError(path, "homeAssistant", mqtt["homeAssistant"], "erwartet true oder false.",
                              "expected true or false.", "attendu true ou false.", language);
        m.homeAssistant = *b;
    }
    if (mqtt.count("interval")) {
        const auto n = ParseInt(Trim(mqtt["interval"].value));
        if (!n || *n < kMinInterval || *n > kMaxInterval)
            return ValueError(path, "interval", mqtt["interval"], "erwartet 1 bis 3600 Sekunden.",
                              "expected 1 to 3600 seconds.", "attendu 1 à 3600 secondes.", language);
        m.intervalSeconds = *n;
    }
    if (mqtt.count("protocol")) {
        const auto p = ParseProtocol(mqtt["protocol"].value);
        if (!p)
            return ValueError(path, "protocol", mqtt["protocol"], "erwartet 3.1.1 oder 5.",
                              "expected 3.1.1 or 5.", "attendu 3.1.1 ou 5.", language);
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

    if (auto error = CheckText("port", config.port, language))
        return *error;
    if (auto error = CheckText("name", config.name, language))
        return *error;
    if (m.station.empty() && !config.name.empty())
        m.station = TopicSafeName(config.name, "");
    if (auto error = CheckMqttConfig(m, language))
        return *error;
    if (m.enabled && !m.credentialsFile.empty()) {
        auto secret = ReadCredentialsFile(m.credentialsFile, language);
        if (!secret.ok())
            return secret.error();
        config.password = std::move(secret.value());
    }
    return config;
}

}  // namespace quorel::publish
