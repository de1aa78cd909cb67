/*
 * Turns the settings group [Notify] into checked values and back. Loading splits each address with
 * ParseHttpUrl, derives the ntfy server and topic from the result, and puts each refusal on record
 * with its reason. ShownUrl and ShownRefused cut addresses down for display, because a topic or
 * webhook id in the path is a secret. SaveNotifySettings writes the text kept in each HttpUrl
 * rather than the split parts, so a loaded address is stored again as it was given. SendGroupKey
 * ties the enum, the stored keys and the send array together by index.
 */
#include "notify/settings.h"

#include <QSettings>

#include "base/checked_settings.h"
#include "base/strings.h"
#include "base/text.h"

namespace quorel::notify {
namespace {

// The texts of a LocalText stand in the order German, English, French; Or(lang) picks one.
const LocalText kNotHttp{{"erwartet http:// oder https:// mit Rechnername", "expected http:// or https:// with a host",
                          "attendu http:// ou https:// avec un hôte"}};
const LocalText kUserInfo{{"Benutzer oder Passwort gehören nicht in die Adresse (ntfyTokenFile)",
                           "no user or password in the address (use ntfyTokenFile)",
                           "ni utilisateur ni mot de passe dans l'adresse (ntfyTokenFile)"}};
const LocalText kBadPort{{"ungültiger Port", "bad port", "port incorrect"}};
const LocalText kTooLong{{"zu lang oder mit Steuerzeichen", "too long or with a control character",
                          "trop long ou avec un caractère de contrôle"}};
const LocalText kNoTopic{{"erwartet Server und Thema, z. B. https://ntfy.sh/meinthema",
                          "expected server and topic, e.g. https://ntfy.sh/mytopic",
                          "attendu serveur et sujet, p. ex. https://ntfy.sh/monsujet"}};
// The number is spelled out in each language, so a change of kMaxWebhooks has to be made here too.
const LocalText kTooMany{{"höchstens 8 Adressen", "at most 8 addresses", "8 adresses au plus"}};
const LocalText kTrueFalse{{"erwartet true oder false", "expected true or false", "attendu true ou false"}};
const LocalText kHidden{{"(Adresse verborgen)", "(address hidden)", "(adresse masquée)"}};

bool TopicChar(char c)
{
    // Plain ASCII ranges, independent of the locale. ParseHttpUrl uses the same set for host
    // names, so widening it for topics also widens what passes as a host.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A refused address is shown by its scheme and host only, if it has them.
std::string ShownRefused(std::string_view text, int lang)
{
    // The address is parsed again because the caller may hold one that is valid in itself but
    // refused for another reason, such as a missing topic or a ninth webhook. One that does not
    // parse, for example with a password before the host, is hidden as a whole.
    if (auto url = ParseHttpUrl(text, lang)) return ShownUrl(*url) + "/…";
    return kHidden.Or(lang);
}

}  // namespace

std::optional<HttpUrl> ParseHttpUrl(std::string_view text, int lang, std::string* why)
{
    // Sets the reason only if the caller asked for one. On success *why is left as it was.
    auto fail = [&](const LocalText& reason) -> std::optional<HttpUrl> {
        if (why != nullptr) *why = reason.Or(lang);
        return std::nullopt;
    };
    // A space is refused because the webhook list is separated by spaces: an address with one
    // inside would come back as two after saving and loading.
    if (text.size() > kMaxUrlLength || HasControl(text) || text.find(' ') != std::string_view::npos)
        return fail(kTooLong);
    HttpUrl url;
    url.text = std::string(text);
    std::string_view rest;
    const std::string lower = Lower(text.substr(0, 8));
    if (lower.starts_with("https://")) url.tls = true, rest = text.substr(8), url.port = 443;
    else if (lower.starts_with("http://")) rest = text.substr(7), url.port = 80;
    else return fail(kNotHttp);
    // The authority ends at the first of / ? or #. Without any of them end is npos and the
    // authority is all of the rest.
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // Only the authority is searched, so an @ further on in the path is allowed.
    if (authority.find('@') != std::string_view::npos) return fail(kUserInfo);
    std::string_view portText;
    // An IPv6 host needs brackets because its colons would be taken for the port's. "[::1]:8443"
    // gives the host "::1" and, from the text after the bracket, the port "8443".
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail(kNotHttp);
        url.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(kNotHttp);
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (url.host.empty()) return fail(kNotHttp);
    // A colon can only come from the bracketed form here, since the other branch cuts the host at
    // its first colon.
    for (char c : url.host)
        if (!(TopicChar(c) || c == '.' || c == ':')) return fail(kNotHttp);
    // The second condition catches "host:", where a colon is given but no number; without it the
    // scheme's default port would be used silently.
    if (!portText.empty() || authority.ends_with(":")) {
        // At most five digits keep the sum below at 99999 or less, far from overflowing an int,
        // before the range is checked.
        if (portText.empty() || portText.size() > 5) return fail(kBadPort);
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return fail(kBadPort);
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return fail(kBadPort);
        url.port = port;
    }
    if (end == std::string_view::npos) {
        url.path = "/";
    } else {
        const std::string_view tail = rest.substr(end);
        url.path = std::string(tail.substr(0, tail.find_first_of("?#")));
        if (url.path.empty()) url.path = "/";
    }
    return url;
}

std::string ShownUrl(const HttpUrl& url)
{
    std::string shown = url.tls ? "https://" : "http://";
    // Puts back the brackets that ParseHttpUrl took off, so that the port stays distinguishable
    // from an IPv6 host.
    shown += url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != (url.tls ? 443 : 80)) shown += ":" + std::to_string(url.port);
    return shown;
}

std::optional<NtfyTarget> NtfyTargetOf(const HttpUrl& url)
{
    // Without a query or fragment, the last slash of the text is also the last slash of the path,
    // so both can be cut at the same place below.
    if (url.text.find_first_of("?#") != std::string::npos) return std::nullopt;
    std::string path = url.path;
    const auto slash = path.rfind('/');
    const std::string topic = path.substr(slash + 1);
    if (topic.empty() || topic.size() > 64) return std::nullopt;
    for (char c : topic)
        if (!TopicChar(c)) return std::nullopt;
    NtfyTarget target;
    target.root = url;
    target.root.path = path.substr(0, slash + 1);
    const auto cut = url.text.rfind('/');
    target.root.text = url.text.substr(0, cut + 1);
    target.topic = topic;
    return target;
}

const char* SendGroupKey(SendGroup group)
{
    // In the order of SendGroup, whose value is the index. The keys are stored in settings files,
    // so a renamed one no longer finds its old value.
    static const char* const keys[kSendGroupCount] = {"warning", "watch", "allClear",
                                                      "alarms", "stationFaults", "deliveryFailures"};
    return keys[static_cast<int>(group)];
}

std::optional<SendGroup> GroupOf(EventKind kind)
{
    switch (kind) {
    case EventKind::Warning: return SendGroup::Warning;
    case EventKind::Watch: return SendGroup::Watch;
    case EventKind::AllClear: return SendGroup::AllClear;
    case EventKind::AlarmStarted:
    case EventKind::AlarmCleared: return SendGroup::Alarms;
    case EventKind::StationFault:
    case EventKind::StationRecovered: return SendGroup::StationFaults;
    case EventKind::DeliveryFailed:
    case EventKind::DeliveryRecovered: return SendGroup::DeliveryFailures;
    case EventKind::Heartbeat:
    case EventKind::Test: return std::nullopt;
    }
    return std::nullopt;
}

bool NotifySettings::sends(EventKind kind) const
{
    // Test and heartbeat have no group and must be answered before the last line, which
    // dereferences GroupOf without a check. A new kind needs a group there or a case here.
    if (kind == EventKind::Test) return true;
    if (kind == EventKind::Heartbeat) return heartbeatHours > 0;
    return send[static_cast<int>(*GroupOf(kind))];
}

LoadedNotifySettings LoadNotifySettings(QSettings& qsettings, int lang)
{
    LoadedNotifySettings loaded;
    NotifySettings& s = loaded.settings;
    CheckedSettings group(qsettings, kSettingsGroup, loaded.refused, lang);

    if (auto text = group.Text("ntfyUrl", kMaxUrlLength)) {
        const std::string_view value = Trim(*text);
        if (!value.empty()) {
            std::string why;
            auto url = ParseHttpUrl(value, lang, &why);
            std::optional<NtfyTarget> target;
            if (url) target = NtfyTargetOf(*url);
            // The address parsed but names no topic, so ParseHttpUrl left no reason and one is set
            // here.
            if (url && !target) why = kNoTopic.Or(lang);
            if (target) s.ntfy = std::move(target);
            else group.Refuse("ntfyUrl", ShownRefused(value, lang), "", [why](int) { return why; });
        }
    }
    if (auto text = group.Text("ntfyTokenFile", kMaxUrlLength)) {
        const std::string_view value = Trim(*text);
        if (value.size() > kMaxUrlLength || HasControl(value)) group.Refuse("ntfyTokenFile", std::string(value), "", [](int l) { return std::string(kTooLong.Or(l)); });
        else s.ntfyTokenFile = std::string(value);
    }
    // Room for eight addresses of full length with one separator each: 1025 * 8 = 8200 characters.
    if (auto text = group.Text("webhookUrls", (kMaxUrlLength + 1) * kMaxWebhooks)) {
        std::vector<HttpUrl> urls;
        std::string why;
        std::string refused;
        std::string_view rest = *text;
        // A non-empty refused text ends the loop, so the first bad address is the one reported.
        // Each round takes off at least one character, and find_first_not_of gives npos on
        // trailing blanks, which min turns into an empty rest.
        while (refused.empty()) {
            rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
            if (rest.empty()) break;
            const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
            rest = rest.substr(word.size());
            if (static_cast<int>(urls.size()) == kMaxWebhooks) {
                why = kTooMany.Or(lang);
                refused = ShownRefused(word, lang);
            } else if (auto url = ParseHttpUrl(word, lang, &why)) {
                urls.push_back(std::move(*url));
            } else {
                refused = ShownRefused(word, lang);
            }
        }
        // All or nothing: one bad address leaves the list empty instead of sending to only some of
        // the places.
        if (refused.empty()) s.webhooks = std::move(urls);
        else group.Refuse("webhookUrls", refused, "", [why](int) { return why; });
    }
    if (auto text = group.Text("caFile", kMaxUrlLength)) {
        const std::string_view value = Trim(*text);
        if (value.size() > kMaxUrlLength || HasControl(value)) group.Refuse("caFile", std::string(value), "", [](int l) { return std::string(kTooLong.Or(l)); });
        else s.caFile = std::string(value);
    }
    s.heartbeatHours = group.Int("heartbeatHours", 0, kMaxHeartbeatHours, 0);
    for (int i = 0; i < kSendGroupCount; ++i) {
        const std::string key = std::string("send/") + SendGroupKey(static_cast<SendGroup>(i));
        const auto text = group.Text(key.c_str());
        // A missing key leaves the switch at its initial value, true, which is also the default
        // named in the refusal below.
        if (!text) continue;
        const std::string value = Lower(Trim(*text));
        if (value == "true") s.send[i] = true;
        else if (value == "false") s.send[i] = false;
        else group.Refuse(key.c_str(), *text, "true", [](int l) { return std::string(kTrueFalse.Or(l)); });
    }
    return loaded;
}

void SaveNotifySettings(QSettings& qsettings, const NotifySettings& s)
{
    qsettings.beginGroup(kSettingsGroup);
    // With ntfy off an empty value is written, which loading takes as off without a refusal.
    qsettings.setValue("ntfyUrl", s.ntfy ? QString::fromStdString(s.ntfy->root.text + s.ntfy->topic) : QString());
    qsettings.setValue("ntfyTokenFile", QString::fromStdString(s.ntfyTokenFile));
    std::string hooks;
    for (const auto& url : s.webhooks) hooks += (hooks.empty() ? "" : " ") + url.text;
    qsettings.setValue("webhookUrls", QString::fromStdString(hooks));
    qsettings.setValue("caFile", QString::fromStdString(s.caFile));
    qsettings.setValue("heartbeatHours", s.heartbeatHours);
    for (int i = 0; i < kSendGroupCount; ++i)
        qsettings.setValue(QString("send/") + SendGroupKey(static_cast<SendGroup>(i)), s.send[i] ? "true" : "false");
    qsettings.endGroup();
}

}  // namespace quorel::notify
