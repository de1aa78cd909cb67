#include "notify/event.h"

#include <cstdio>
#include <ctime>

#include "base/alarm_kind_names.h"
#include "base/text.h"

namespace quorel::notify {
namespace {

const LocalText kTitles[kEventKindCount] = {
    {{"%1: Blitzwarnung", "%1: lightning warning", "%1 : alerte foudre"}},
    {{"%1: Blitzvorwarnung", "%1: lightning watch", "%1 : vigilance foudre"}},
    {{"%1: Entwarnung", "%1: all clear", "%1 : fin d'alerte"}},
    {{"%1: Alarm %2", "%1: alarm %2", "%1 : alarme %2"}},
    {{"%1: Alarm %2 beendet", "%1: alarm %2 cleared", "%1 : alarme %2 terminée"}},
    {{"%1: Störung der Station", "%1: station fault", "%1 : panne de la station"}},
    {{"%1: Station wieder in Ordnung", "%1: station recovered", "%1 : station rétablie"}},
    {{"%1: Benachrichtigung gestört", "%1: notification failing", "%1 : notification en échec"}},
    {{"%1: Benachrichtigung wieder in Ordnung", "%1: notification recovered", "%1 : notification rétablie"}},
    {{"%1: Lebenszeichen", "%1: heartbeat", "%1 : signe de vie"}},
    {{"%1: Testnachricht", "%1: test message", "%1 : message de test"}},
};

const LocalText kLevelText{{"Stufe %1", "level %1", "niveau %1"}};
const LocalText kSinceText{{"seit %1 UTC", "since %1 UTC", "depuis %1 UTC"}};
const LocalText kHeartbeatText{{"Die Benachrichtigung dieser Station arbeitet.",
                                "This station's notifications work.",
                                "Les notifications de cette station fonctionnent."}};
const LocalText kTestText{{"Testnachricht: Die Benachrichtigung erreicht dieses Ziel.",
                           "Test message: notifications reach this destination.",
                           "Message de test : les notifications atteignent cette destination."}};
const LocalText kUnnamed{{"Station", "Station", "Station"}};

std::string AlarmName(const std::string& key, int lang)
{
    const LocalText* name = AlarmKindName(key);
    return name != nullptr ? name->Or(lang) : key;
}

// A well-formed UTF-8 sequence starting at `s[i]`: its length, else 0.
std::size_t Utf8Length(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) n = 2, min = 0x80, value = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800, value = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000, value = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        value = (value << 6) | (d & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

void Field(std::string& out, const char* key, const std::string& jsonValue)
{
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += jsonValue;
}

}  // namespace

const char* EventKindKey(EventKind kind)
{
    switch (kind) {
    case EventKind::Warning: return "warning";
    case EventKind::Watch: return "watch";
    case EventKind::AllClear: return "allClear";
    case EventKind::AlarmStarted: return "alarmStarted";
    case EventKind::AlarmCleared: return "alarmCleared";
    case EventKind::StationFault: return "stationFault";
    case EventKind::StationRecovered: return "stationRecovered";
    case EventKind::DeliveryFailed: return "deliveryFailed";
    case EventKind::DeliveryRecovered: return "deliveryRecovered";
    case EventKind::Heartbeat: return "heartbeat";
    case EventKind::Test: return "test";
    }
    return "test";
}

int Priority(const NotifyEvent& event)
{
    if (event.priority && *event.priority >= 1 && *event.priority <= 5) return *event.priority;
    switch (event.kind) {
    case EventKind::Warning: return 5;
    // The field and discharge alarms are today's lightning warning; the
    // station alarm (no readings) is a fault of the station.
    case EventKind::AlarmStarted: return event.alarmKind == "station" ? 4 : 5;
    case EventKind::Watch:
    case EventKind::StationFault:
    case EventKind::DeliveryFailed: return 4;
    default: return 3;
    }
}

std::vector<std::string> Tags(const NotifyEvent& event)
{
    switch (event.kind) {
    case EventKind::Warning: return {"zap", "rotating_light"};
    case EventKind::Watch: return {"zap", "warning"};
    case EventKind::AlarmStarted:
        return event.alarmKind == "station" ? std::vector<std::string>{"warning"}
                                             : std::vector<std::string>{"zap", "rotating_light"};
    case EventKind::StationFault:
    case EventKind::DeliveryFailed: return {"warning"};
    case EventKind::AllClear:
    case EventKind::AlarmCleared:
    case EventKind::StationRecovered:
    case EventKind::DeliveryRecovered: return {"white_check_mark"};
    case EventKind::Heartbeat: return {"heartbeat"};
    case EventKind::Test: return {"bell"};
    }
    return {};
}

std::string Title(const NotifyEvent& event, int lang)
{
    const std::string station = event.station.empty() ? std::string(kUnnamed.Or(lang)) : event.station;
    std::string title = Fill(kTitles[static_cast<int>(event.kind)].Or(lang), {station, AlarmName(event.alarmKind, lang)});
    if (event.level && (event.kind == EventKind::Warning || event.kind == EventKind::Watch))
        title += " (" + Fill(kLevelText.Or(lang), {std::to_string(*event.level)}) + ")";
    return title;
}

std::string Describe(const NotifyEvent& event, int lang)
{
    if (event.kind == EventKind::Heartbeat) return kHeartbeatText.Or(lang);
    if (event.kind == EventKind::Test) return kTestText.Or(lang);
    std::string text = event.reason;
    if (event.sinceUtcMs > 0) {
        if (!text.empty()) text += ", ";
        // "since 08:00:01 UTC": the date is the message's own.
        std::string since = IsoUtc(event.sinceUtcMs);
        since = since.size() >= 19 ? since.substr(11, 8) : since;
        text += Fill(kSinceText.Or(lang), {since});
    }
    if (text.empty()) text = Title(event, lang);
    return text;
}

std::string IsoUtc(std::int64_t utcMs)
{
    std::int64_t seconds = utcMs / 1000;
    int ms = static_cast<int>(utcMs % 1000);
    if (ms < 0) ms += 1000, --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buffer;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        ++i;
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string WebhookBody(const NotifyEvent& event)
{
    const bool leveled = event.kind == EventKind::Warning || event.kind == EventKind::Watch ||
                         event.kind == EventKind::AllClear;
    const bool alarm = event.kind == EventKind::AlarmStarted || event.kind == EventKind::AlarmCleared;
    std::string out = "{";
    Field(out, "event", JsonString(EventKindKey(event.kind)));
    Field(out, "station", JsonString(event.station));
    Field(out, "level", leveled && event.level ? std::to_string(*event.level) : "null");
    Field(out, "kind", alarm ? JsonString(event.alarmKind) : "null");
    Field(out, "since", event.sinceUtcMs > 0 ? JsonString(IsoUtc(event.sinceUtcMs)) : "null");
    Field(out, "reason", event.reason.empty() ? "null" : JsonString(event.reason));
    Field(out, "time", JsonString(IsoUtc(event.timeUtcMs)));
    Field(out, "text", JsonString(event.text));
    return out + "}";
}

std::string NtfyBody(const NotifyEvent& event, std::string_view topic, int lang)
{
    std::string out = "{";
    Field(out, "topic", JsonString(topic));
    Field(out, "title", JsonString(Title(event, lang)));
    Field(out, "message", JsonString(event.text.empty() ? Describe(event, lang) : event.text));
    Field(out, "priority", std::to_string(Priority(event)));
    std::string tags = "[";
    for (const auto& tag : Tags(event)) {
        if (tags.size() > 1) tags += ',';
        tags += JsonString(tag);
    }
    Field(out, "tags", tags + "]");
    return out + "}";
}

}  // namespace quorel::notify
