#include "publish/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "publish/texts.h"

namespace quorel::publish {
namespace {

constexpr std::size_t kMaxCredentialsSize = 1024;
constexpr std::size_t kMaxCaFileSize = 1024 * 1024;
constexpr std::size_t kMaxHostLength = 253;

ConfigError Error(ConfigProblem problem, std::string message)
{
    return ConfigError{problem, std::move(message)};
}

}  // namespace

std::optional<ConfigError> CheckValueText(std::string_view what, std::string_view value, int language)
{
    if (value.size() > kMaxValueLength)
        return Error(ConfigProblem::BadValue, Fill(LocalText{{"%1 ist zu lang (höchstens %2 Zeichen).",
                                                              "%1 is too long (at most %2 characters).",
                                                              "%1 est trop long (%2 caractères au plus)."}}
                                                       .Or(language),
                                                   {what, std::to_string(kMaxValueLength)}));
    if (HasControl(value))
        return Error(ConfigProblem::BadValue,
                     Fill(LocalText{{"%1 enthält ein Steuerzeichen.", "%1 contains a control character.",
                                     "%1 contient un caractère de contrôle."}}
                              .Or(language),
                          {what}));
    return std::nullopt;
}

std::optional<int> ParseCount(std::string_view s)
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

namespace {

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

}  // namespace

ConfigError FileError(const std::string& path, const FileRead& r, int language)
{
    if (r.tooLarge)
        return Error(ConfigProblem::FileTooLarge,
                     Fill(LocalText{{"Die Datei %1 ist zu groß.", "The file %1 is too large.",
                                     "Le fichier %1 est trop volumineux."}}
                              .Or(language),
                          {Shown(path)}));
    if (r.notRegular)
        return Error(ConfigProblem::FileUnreadable,
                     Fill(LocalText{{"%1 ist keine gewöhnliche Datei.", "%1 is not a regular file.",
                                     "%1 n'est pas un fichier ordinaire."}}
                              .Or(language),
                          {Shown(path)}));
    return Error(ConfigProblem::FileUnreadable,
                 Fill(LocalText{{"Die Datei %1 kann nicht gelesen werden: %2", "Cannot read the file %1: %2",
                                 "Impossible de lire le fichier %1 : %2"}}
                          .Or(language),
                      {Shown(path), r.reason}));
}

// ---- broker address ----

Outcome<BrokerAddress> ParseBrokerUrl(std::string_view url, int language)
{
    auto bad = [&](const LocalText& why) {
        return Error(ConfigProblem::BadBrokerUrl,
                     Fill(LocalText{{"Ungültige Broker-Adresse „%1“: %2", "Bad broker address \"%1\": %2",
                                     "Adresse de broker incorrecte « %1 » : %2"}}
                              .Or(language),
                          {Shown(url), why.Or(language)}));
    };
    if (url.size() > 300 || HasControl(url))
        return bad({{"zu lang oder mit Steuerzeichen.", "too long or with a control character.",
                     "trop longue ou avec un caractère de contrôle."}});
    BrokerAddress address;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return bad({{"erwartet mqtt://HOST[:PORT] oder mqtts://HOST[:PORT].",
                     "expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT].",
                     "attendu mqtt://HÔTE[:PORT] ou mqtts://HÔTE[:PORT]."}});
    const std::string scheme = Lower(url.substr(0, sep));
    if (scheme == "mqtt") {
        address.tls = false;
        address.port = kMqttPort;
    } else if (scheme == "mqtts") {
        address.tls = true;
        address.port = kMqttsPort;
    } else {
        return bad({{"nur die Schemata mqtt:// und mqtts:// sind möglich.",
                     "only the schemes mqtt:// and mqtts:// are possible.",
                     "seuls les schémas mqtt:// et mqtts:// sont possibles."}});
    }
    std::string_view rest = url.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.find('@') != std::string_view::npos)
        return bad(
            {{"Benutzer und Passwort gehören nicht in die Adresse.", "user and password do not belong in the address.",
              "l'utilisateur et le mot de passe n'ont pas leur place dans l'adresse."}});
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return bad({{"nach Host und Port darf nichts folgen.", "nothing may follow host and port.",
                     "rien ne peut suivre l'hôte et le port."}});
    std::string_view host;
    std::string_view port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return bad({{"„]“ fehlt.", "missing \"]\".", "« ] » manquant."}});
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return bad({{"nach „]“ darf nur :PORT folgen.", "only :PORT may follow \"]\".",
                             "seul :PORT peut suivre « ] »."}});
            port = after.substr(1);
            hasPort = true;
        }
        if (!ValidIpv6(host))
            return bad({{"ungültige IPv6-Adresse.", "bad IPv6 address.", "adresse IPv6 incorrecte."}});
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            hasPort = true;
        }
        if (host.empty())
            return bad({{"der Host fehlt.", "the host is missing.", "l'hôte manque."}});
        if (!ValidHostName(host))
            return bad({{"ungültiger Hostname.", "bad host name.", "nom d'hôte incorrect."}});
    }
    if (hasPort) {
        const auto value = ParseCount(port);
        if (!value || *value < 1 || *value > 65535)
            return bad({{"der Port muss zwischen 1 und 65535 liegen.", "the port must lie between 1 and 65535.",
                         "le port doit être compris entre 1 et 65535."}});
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
        name.find_first_of("/+#") != std::string_view::npos || name.front() == '$' || name.front() == '@')
        return Error(
            ConfigProblem::BadTopic,
            Fill(
                LocalText{
                    {"Stationsname „%1“ ist unbrauchbar: 1 bis %2 Zeichen, ohne / + # $ und Steuerzeichen, nicht mit @ am Anfang.",
                     "Station name \"%1\" is unusable: 1 to %2 characters, without / + # $ and control characters, not "
                     "beginning with @.",
                     "Nom de station « %1 » inutilisable : 1 à %2 caractères, sans / + # $ ni caractères de contrôle, "
                     "sans @ au début."}}
                    .Or(language),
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
                     Fill(LocalText{{"Themenpräfix „%1“ ist unbrauchbar: 1 bis %2 Zeichen, Ebenen durch / getrennt, "
                                     "ohne + # $ und leere Ebenen.",
                                     "Topic prefix \"%1\" is unusable: 1 to %2 characters, levels separated by /, "
                                     "without + # $ and empty levels.",
                                     "Préfixe de sujet « %1 » inutilisable : 1 à %2 caractères, niveaux séparés par /, "
                                     "sans + # $ ni niveau vide."}}
                              .Or(language),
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
        if (auto error = CheckValueText(what, *value, language))
            return error;
    if (config.intervalSeconds < kMinInterval || config.intervalSeconds > kMaxInterval)
        return Error(ConfigProblem::BadValue, Fill(LocalText{{"interval muss zwischen %1 und %2 Sekunden liegen.",
                                                              "interval must lie between %1 and %2 seconds.",
                                                              "interval doit être compris entre %1 et %2 secondes."}}
                                                       .Or(language),
                                                   {std::to_string(kMinInterval), std::to_string(kMaxInterval)}));
    if (config.broker.empty()) {
        if (config.enabled)
            return Error(
                ConfigProblem::MissingBroker,
                LocalText{{"Veröffentlichen ist eingeschaltet, aber kein Broker angegeben (broker = mqtt://HOST).",
                           "Publishing is enabled but no broker is given (broker = mqtt://HOST).",
                           "La publication est activée mais aucun broker n'est indiqué (broker = mqtt://HÔTE)."}}
                    .Or(language));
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
                     LocalText{{"caFile gilt nur für mqtts://-Broker.", "caFile applies to mqtts:// brokers only.",
                                "caFile ne s'applique qu'aux brokers mqtts://."}}
                         .Or(language));
    if (!config.credentialsFile.empty() && config.user.empty())
        return Error(ConfigProblem::BadValue,
                     LocalText{{"Ein Passwort (credentials) braucht einen Benutzernamen (user).",
                                "A password (credentials) needs a user name (user).",
                                "Un mot de passe (credentials) nécessite un nom d'utilisateur (user)."}}
                         .Or(language));
    if (config.enabled && !config.caFile.empty()) {
        const FileRead r = ReadBounded(config.caFile, kMaxCaFileSize);
        if (!r.ok)
            return FileError(config.caFile, r, language);
    }
    return std::nullopt;
}

Outcome<Secret> ReadCredentialsFile(const std::string& path, int language)
{
    FileRead r = ReadBounded(path, kMaxCredentialsSize);
    if (r.notRegular || (r.mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        Secret wipe(r.data);
        return Error(ConfigProblem::CredentialsExposed,
                     Fill(LocalText{{"Die Zugangsdatei %1 wird nicht gelesen: sie muss eine gewöhnliche Datei sein, "
                                     "die nur ihr Besitzer lesen kann (chmod 600).",
                                     "The credentials file %1 is refused: it must be a regular file readable by its "
                                     "owner only (chmod 600).",
                                     "Le fichier d'identification %1 est refusé : ce doit être un fichier ordinaire "
                                     "lisible par son seul propriétaire (chmod 600)."}}
                              .Or(language),
                          {Shown(path)}));
    }
    if (!r.ok)
        return FileError(path, r, language);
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
        return Error(
            ConfigProblem::CredentialsInvalid,
            Fill(LocalText{{"Die Zugangsdatei %1 muss genau eine Zeile mit dem Passwort enthalten.",
                            "The credentials file %1 must hold exactly one line with the password.",
                            "Le fichier d'identification %1 doit contenir une seule ligne avec le mot de passe."}}
                     .Or(language),
                 {Shown(path)}));
    return Secret(text);
}

}  // namespace quorel::publish
