#include "lightning/settings.h"

#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QStringList>

#include "base/checked_settings.h"
#include "base/strings.h"
#include "base/text.h"

namespace quorel::lightning {
namespace {

const LocalText kSource{{"erwartet leer, mqtt://RECHNER[:PORT]/THEMA, command:PROGRAMM ARGUMENTE oder file:PFAD",
                         "expected empty, mqtt://HOST[:PORT]/TOPIC, command:PROGRAM ARGS or file:PATH",
                         "attendu vide, mqtt://HÔTE[:PORT]/SUJET, command:PROGRAMME ARGS ou file:CHEMIN"}};
const LocalText kFilter{{"ungültiger Themenfilter nach der Adresse", "bad topic filter after the address",
                         "filtre de sujet incorrect après l'adresse"}};
const LocalText kUserInfo{{"Benutzer oder Passwort gehören nicht in die Adresse (user, credentials)",
                           "no user or password in the address (use user and credentials)",
                           "ni utilisateur ni mot de passe dans l'adresse (user, credentials)"}};
const LocalText kField{{"1 bis 64 Zeichen ohne Steuerzeichen", "1 to 64 characters without a control character",
                        "1 à 64 caractères sans caractère de contrôle"}};
const LocalText kUnit{{"erwartet ns, ms, s oder iso", "expected ns, ms, s or iso", "attendu ns, ms, s ou iso"}};
const LocalText kValues{{"höchstens 32 Werte, durch Kommas getrennt", "at most 32 values separated by commas",
                         "32 valeurs au plus, séparées par des virgules"}};
const LocalText kText{{"zu lang oder mit Steuerzeichen", "too long or with a control character",
                       "trop long ou avec un caractère de contrôle"}};
const LocalText kCoverage{{"Zahl von 1 bis 2000 (km)", "a number from 1 to 2000 (km)", "nombre de 1 à 2000 (km)"}};

auto Why(const LocalText& text)
{
    return [&text](int lang) { return std::string(text.Or(lang)); };
}

// Splits `source` into the settings' source fields; false when unusable.
bool ReadSource(std::string_view source, LightningSettings& s, const LocalText** why)
{
    *why = &kSource;
    if (source.empty()) return true;
    if (source.size() > kMaxSourceLength || HasControl(source)) return false;
    const std::string lower = Lower(source.substr(0, 10));
    if (lower.starts_with("mqtt://") || lower.starts_with("mqtts://")) {
        const std::size_t scheme = source.find("://") + 3;
        const std::size_t slash = source.find('/', scheme);
        if (slash == std::string_view::npos) return false;
        const std::string_view authority = source.substr(scheme, slash - scheme);
        if (authority.find('@') != std::string_view::npos) {
            *why = &kUserInfo;
            return false;
        }
        const std::string_view filter = source.substr(slash + 1);
        if (!ValidTopicFilter(filter)) {
            *why = &kFilter;
            return false;
        }
        s.kind = SourceKind::Mqtt;
        s.brokerUrl = std::string(source.substr(0, slash));
        s.topicFilter = std::string(filter);
    } else if (lower.starts_with("command:")) {
        const QStringList words = QProcess::splitCommand(QString::fromStdString(std::string(source.substr(8))));
        if (words.isEmpty()) return false;
        s.kind = SourceKind::Command;
        for (const QString& word : words) s.command.push_back(word.toStdString());
    } else if (lower.starts_with("file:")) {
        const std::string_view path = Trim(source.substr(5));
        if (path.empty()) return false;
        s.kind = SourceKind::File;
        s.file = std::string(path);
    } else {
        return false;
    }
    s.source = std::string(source);
    return true;
}

std::vector<std::string> SplitValues(std::string_view text)
{
    std::vector<std::string> values;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view value = Trim(text.substr(0, comma));
        if (!value.empty()) values.emplace_back(value);
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    return values;
}

}  // namespace

bool ValidTopicFilter(std::string_view filter)
{
    if (filter.empty() || filter.size() > kMaxTopicFilter || HasControl(filter)) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = filter.find('/', start);
        const std::string_view level = filter.substr(start, end == std::string_view::npos ? end : end - start);
        const bool last = end == std::string_view::npos;
        if (level.find_first_of("+#") != std::string_view::npos && level != "+" && !(level == "#" && last))
            return false;
        if (last) return true;
        start = end + 1;
    }
}

LightningSettings LoadLightningSettings(QSettings& settings, std::vector<RefusedSetting>& refused, int lang)
{
    LightningSettings s;
    CheckedSettings group(settings, kSettingsGroup, refused, lang);

    if (auto text = group.Text("source", kMaxSourceLength)) {
        const std::string value(Trim(*text));
        const LocalText* why = nullptr;
        LightningSettings read;
        if (ReadSource(value, read, &why)) {
            s.kind = read.kind;
            s.source = read.source;
            s.brokerUrl = read.brokerUrl;
            s.topicFilter = read.topicFilter;
            s.command = read.command;
            s.file = read.file;
        } else {
            // An address with user information is not repeated.
            group.Refuse("source", why == &kUserInfo ? std::string("mqtt://…") : value, "", Why(*why));
        }
    }
    // Plain texts: a control character or an overlong one is refused.
    auto plain = [&](const char* key, std::string& into, std::size_t max, bool mayBeEmpty, const LocalText& why,
                     std::optional<std::string> text) {
        if (!text) return;
        const std::string value(Trim(*text));
        if (value.size() > max || HasControl(value) || (value.empty() && !mayBeEmpty))
            group.Refuse(key, value, into, Why(why));
        else
            into = value;
    };
    plain("user", s.user, 256, true, kText, group.Text("user", 256));
    plain("credentials", s.credentials, kMaxSourceLength, true, kText, group.Text("credentials", kMaxSourceLength));
    plain("caFile", s.caFile, kMaxSourceLength, true, kText, group.Text("caFile", kMaxSourceLength));

    FeedFormat& f = s.format;
    plain("timeField", f.timeField, kMaxFieldName, false, kField, group.Text("timeField", kMaxFieldName));
    plain("latField", f.latField, kMaxFieldName, false, kField, group.Text("latField", kMaxFieldName));
    plain("lonField", f.lonField, kMaxFieldName, false, kField, group.Text("lonField", kMaxFieldName));
    plain("kindField", f.kindField, kMaxFieldName, true, kField, group.Text("kindField", kMaxFieldName));
    if (auto text = group.Text("timeUnit", 8)) {
        if (const auto unit = TimeUnitOf(Trim(*text))) f.timeUnit = *unit;
        else group.Refuse("timeUnit", *text, TimeUnitName(f.timeUnit), Why(kUnit));
    }
    const std::size_t maxValues = kMaxKindValues * (kMaxFieldName + 1);
    auto values = [&](const char* key, std::vector<std::string>& list, std::optional<std::string> text) {
        if (!text) return;
        auto read = SplitValues(*text);
        if (text->size() > maxValues || HasControl(*text) || read.size() > kMaxKindValues)
            group.Refuse(key, *text, "", Why(kValues));
        else
            list = std::move(read);
    };
    values("groundValues", f.groundValues, group.Text("groundValues", maxValues));
    values("cloudValues", f.cloudValues, group.Text("cloudValues", maxValues));
    if (auto text = group.Text("coverageKm", 32)) {
        bool ok = false;
        const double km = text->size() <= 32 ? QLocale::c().toDouble(QString::fromStdString(std::string(Trim(*text))), &ok) : 0;
        if (ok && km >= 1 && km <= 2000) f.coverageKm = km;
        else group.Refuse("coverageKm", *text, "100", Why(kCoverage));
    }
    s.keepaliveMinutes = group.Int("keepaliveMinutes", 1, 1440, s.keepaliveMinutes);
    return s;
}

}  // namespace quorel::lightning
