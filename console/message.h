// The messages a site console reads from the broker, parsed from untrusted
// bytes: every topic under <prefix>/<station>/ that the stations publish.
// Pure functions over the bytes; no network, no clock. Anything that is not
// exactly the documented shape comes back as nullopt (the caller counts it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::console {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxStationName = 64;
inline constexpr std::size_t kMaxTextBytes = 512;  // identity, titles, labels
inline constexpr std::size_t kMaxAlarmKeys = 64;

enum class TopicKind { Readings, Alarms, Status, Instrument, Identity, Settings, Location, Warning, Flashes, Delivery };

struct TopicParts {
    std::string station;
    TopicKind kind;
};

// Why a message was refused (counted per reason).
enum class Refusal { TooLarge, OutsidePrefix, BadStation, BadBody, TooManyStations };
inline constexpr int kRefusalCount = 5;
const char* RefusalKey(Refusal refusal);  // "tooLarge", ...

// <prefix>/<station>/<kind>; nullopt with `why` set for a topic outside the
// prefix or a station name that is not topic-safe. A known station level
// with an unknown last level gives nullopt and leaves `why` unset (a newer
// publisher's topic: ignored, not refused); so is a level beginning with
// '@', the site's own topics (<prefix>/@site/...).
std::optional<TopicParts> SplitTopic(std::string_view prefix, std::string_view topic, std::optional<Refusal>* why);

// Letters, digits, '-', '_', '.', 1 to kMaxStationName bytes.
bool TopicSafe(std::string_view name);

struct RemoteChannel {
    std::optional<double> value;  // the interval's latest reading
    std::optional<double> min, max;
    std::optional<int> state;
};

// One readings message. The negative field is held by its size, as the
// program holds it inside (the message carries it with its sign).
struct RemoteReadings {
    std::int64_t timeUtcMs = 0;
    std::int64_t fromUtcMs = 0;
    int count = 0;
    RemoteChannel negativeField, positiveField, discharge;
    std::optional<double> temperature, humidity, usbVoltage;
};

struct RemoteAlarm {
    std::string key;  // "negativeField", "positiveField", "discharge", ...
    bool active = false;
    std::int64_t sinceUtcMs = 0;
    std::optional<double> peak;
    bool acknowledged = false;
    // The station alarm's cause: "linkLost", "silent", "stuck"; empty when
    // not given or not one of these.
    std::string reason{};
};

enum class InstrumentLink { Connected, Closed, LinkLost };

struct RemoteInstrument {
    InstrumentLink link = InstrumentLink::Closed;
    std::int64_t timeUtcMs = 0;
    std::string title, message;
};

struct RemoteIdentity {
    std::string id;
    std::string port;
};

struct RemoteLocation {
    double latitude = 0;   // decimal degrees, WGS 84
    double longitude = 0;
    std::string label;
};

// A station's lightning warning (retained): its level (0 clear, 1 watch,
// 2 warning), since when, why, the seconds until the all-clear (none while
// a trigger holds or at level 0), the flashes it saw in the last 10 minutes
// and the nearest one's distance class.
struct RemoteWarning {
    std::int64_t timeUtcMs = 0;
    int level = 0;
    std::optional<std::int64_t> sinceUtcMs;
    std::string reason;
    std::optional<double> clearsInSeconds;
    int flashes10min = 0;
    std::string nearestFlash;  // "near", "medium", "distant" or empty
    // The storm cell the station's network places nearest or coming soonest.
    struct Storm {
        double bearingDeg = 0;
        double distanceKm = 0;
        std::string motion;  // "coming", "passing", "leaving", "still", "over"
        std::optional<double> speedKmh;
        std::optional<double> arrivalMin;
    };
    std::optional<Storm> storm;  // none: null or absent (a station without a network)
};

// One flash a station saw in its field: when, the signed step of the field
// (kV/m) and the station's estimate of its distance class.
struct RemoteFlash {
    std::int64_t timeUtcMs = 0;
    double stepKvPerM = 0;
    std::string distance;
};

// One notification channel of a station (…/delivery): ntfy, a webhook.
struct RemoteDeliveryChannel {
    std::string channel;  // "ntfy", "webhook 1"
    bool failing = false;
    std::int64_t sinceUtcMs = 0;  // 0: not known
    std::string error;            // the last failure, in the station's language
    std::uint64_t dropped = 0;
};
inline constexpr std::size_t kMaxDeliveryChannels = 16;

// "2027-01-15T08:00:00.900Z" (milliseconds optional); nullopt otherwise.
std::optional<std::int64_t> ParseUtc(std::string_view text);

std::optional<RemoteReadings> ParseReadings(std::string_view body);
std::optional<std::vector<RemoteAlarm>> ParseAlarms(std::string_view body);
// "online" -> true, "offline" -> false.
std::optional<bool> ParseStatus(std::string_view body);
std::optional<RemoteInstrument> ParseInstrument(std::string_view body);
std::optional<RemoteIdentity> ParseIdentity(std::string_view body);
std::optional<RemoteLocation> ParseLocation(std::string_view body);
std::optional<RemoteWarning> ParseWarning(std::string_view body);
std::optional<RemoteFlash> ParseFlash(std::string_view body);
// {"time":"…Z","channels":[{"channel":"ntfy","state":"ok|failing","since":"…Z"|null,"error":"…"|null,"dropped":0}]}
std::optional<std::vector<RemoteDeliveryChannel>> ParseDelivery(std::string_view body);

}  // namespace quorel::console
