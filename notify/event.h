// What is pushed to people's phones (ntfy) and to other systems (webhooks):
// one event type for every source, so a producer only names what happened.
// Pure formatting, no network: the delivery is in notifier.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::notify {

enum class EventKind {
    Warning,            // a lightning warning (level 2)
    Watch,              // a lightning watch (level 1)
    AllClear,           // the warning or watch is over
    AlarmStarted,       // an alarm of the alarm engine started (`alarmKind`)
    AlarmCleared,
    StationFault,       // instrument lost, broker lost, readings stuck (`reason`)
    StationRecovered,
    DeliveryFailed,     // another channel of this station fails (`reason`: which, why)
    DeliveryRecovered,
    Heartbeat,          // the chain still works
    Test,               // --notify-test, the dialog's Send test
};
inline constexpr int kEventKindCount = 11;

struct NotifyEvent {
    EventKind kind = EventKind::Test;
    std::string station;              // the station's name as people know it
    std::optional<int> level;         // Warning, Watch, AllClear: 1 or 2
    std::string alarmKind;            // AlarmStarted/Cleared: the alarm's key ("positiveField", ...)
    std::int64_t sinceUtcMs = 0;      // when the state began; 0: not known
    std::string reason;               // why, in the program's language; may be empty
    std::int64_t timeUtcMs = 0;       // when it was told
    std::string text;                 // the message in the program's language; Describe() fills it
    std::optional<int> priority;      // ntfy's priority (1 to 5) when not the kind's own
};

// An event of `kind` with the rest to fill in.
inline NotifyEvent MakeEvent(EventKind kind, std::string reason = {}, std::int64_t sinceUtcMs = 0)
{
    NotifyEvent event;
    event.kind = kind;
    event.reason = std::move(reason);
    event.sinceUtcMs = sinceUtcMs;
    return event;
}

// "warning", "alarmStarted", ...: the webhook's `event`.
const char* EventKindKey(EventKind kind);

// ntfy's priorities: 5 urgent (may pass do-not-disturb), 4 high, 3 default.
int Priority(const NotifyEvent& event);
// ntfy's tags (emoji short codes), e.g. {"zap", "warning"}.
std::vector<std::string> Tags(const NotifyEvent& event);

// The title and message people read, in `lang`.
std::string Title(const NotifyEvent& event, int lang);
std::string Describe(const NotifyEvent& event, int lang);

// "2027-01-15T08:00:00.500Z".
std::string IsoUtc(std::int64_t utcMs);
// `text` as a JSON string, quotes included; control characters escaped,
// invalid UTF-8 replaced by U+FFFD so a receiver's parser never chokes.
std::string JsonString(std::string_view text);

// The webhook's JSON body:
// {"event":"warning","station":"…","level":2,"kind":null,"since":"…Z","reason":"…","time":"…Z","text":"…"}
std::string WebhookBody(const NotifyEvent& event);
// ntfy's JSON publishing body for `topic` (posted to the server's root,
// which carries UTF-8 titles without header encoding).
std::string NtfyBody(const NotifyEvent& event, std::string_view topic, int lang);

}  // namespace quorel::notify
