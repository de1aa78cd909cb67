// The JSON bodies of the published messages. Pure functions over values;
// no network, no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared.h"
#include "readings/readings.h"

namespace quorel::publish {

// One alarm's state as published (the alarm engine's view, copied).
struct PublishedAlarm {
    std::string key;
    bool active = false;
    std::int64_t sinceUtcMs = 0;  // 0: no time known
    std::optional<double> peak;  // null where the alarm has none (inactive, a lost link)
    bool acknowledged = false;
    // The station's entry also says why it stands: "linkLost", "silent" or
    // "stuck"; empty: null (inactive). Other entries have no reason field.
    bool withReason = false;
    std::string reason{};
};

// The lightning warning's state as published (copied from the warning engine).
struct PublishedWarning {
    int level = 0;
    std::int64_t sinceUtcMs = 0;
    std::string reason;             // a stable English key text; empty at level 0
    std::optional<int> clearsIn;    // seconds; null while a trigger holds and at level 0
    int flashes10min = 0;
    std::string nearestFlash;       // "near", "medium", "distant"; empty: none in 10 min
    bool blind = false;             // no readings: the level holds
    // The storm cell that threatens most, with a lightning-location network.
    struct Storm {
        double bearingDeg = 0;  // from the station, 0 north, 90 east
        double distanceKm = 0;
        std::string motion;     // "coming", "passing", "leaving", "still", "over"
        std::optional<double> speedKmh;
        std::optional<double> arrivalMin;
    };
    std::optional<Storm> storm;
};
// The lightning network's feed: "off", "connecting", "live" or "lost".
struct PublishedLightning {
    std::string state;
    std::int64_t sinceUtcMs = 0;
    std::string reason;  // English; empty: null
    int flashes10min = 0;
    std::uint64_t dropped = 0;  // messages dropped since the start
};
// One flash found in the field readings.
struct PublishedFlash {
    std::int64_t utcMs = 0;
    double stepKvPerM = 0;
    std::string distance;  // "near", "medium", "distant"
};

// 2026-12-17T04:51:05.123Z
std::string IsoUtc(std::int64_t utcMs);

// The readings of one interval: latest value, minimum and maximum of each
// channel, its latest state; the climate values as last read.
class ReadingAggregate {
public:
    void add(const Reading& reading);
    bool empty() const { return count_ == 0; }
    std::int64_t firstMonotonicNs() const { return firstNs_; }
    // The message body; then starts a new interval (the climate values are
    // kept: they are read on some poll steps only).
    std::string take();

private:
    struct Channel {
        std::optional<double> value;
        std::optional<int> state;
        std::optional<double> min;
        std::optional<double> max;
        void add(const quorel::Channel& c);
    };
    Channel negative_, positive_, discharge_;
    bool climateKnown_ = false;
    std::optional<double> usbVoltage_, temperature_, humidity_;
    int count_ = 0;
    std::int64_t firstNs_ = 0;
    std::int64_t firstUtcMs_ = 0;
    std::int64_t lastUtcMs_ = 0;
};

std::string AlarmsJson(const std::vector<PublishedAlarm>& alarms, std::int64_t utcMs);
// {"time":…,"level":2,"since":…,"reason":"near flashes","clearsIn":720,
//  "flashes10min":4,"nearestFlash":"near","blind":false}
std::string WarningJson(const PublishedWarning& warning, std::int64_t utcMs);
// {"time":…,"state":"live","since":…,"reason":null,"flashes10min":12,"dropped":0}
std::string LightningJson(const PublishedLightning& feed, std::int64_t utcMs);
// {"time":…,"stepKvPerM":-1.23,"distance":"near"}
std::string FlashJson(const PublishedFlash& flash);
std::string IdentityJson(const Identity& identity);
// {"latitude":48.137,"longitude":11.575,"label":"Mast 2"} (label only when set).
std::string LocationJson(double latitude, double longitude, const std::string& label);
std::string SettingsJson(const DeviceSettings& settings);
// The instrument's link: "connected", "closed" or "linkLost" with its title
// and message.
std::string InstrumentJson(const char* state, std::int64_t utcMs, const std::string& title = {},
                           const std::string& message = {});

// Home Assistant discovery: one retained config message per entity.
struct DiscoveryMessage {
    std::string topic;
    std::string payload;  // empty: removes the entity
};
struct DiscoveryContext {
    std::string baseTopic;        // <prefix>/<station>
    std::string station;          // the station's topic level
    std::string model;            // the instrument's identity, when known
    std::string softwareVersion;
    int language = LANGUAGE_ENGLISH;  // of the entities' names
    int intervalSeconds = 1;      // of the readings messages
};
// The readings' sensors are available while the program is online and the
// instrument connected, and their values expire a few intervals after the
// readings stop; the link and the alarms need the program only.
// The lightning warning's level and flashes are available while the program
// is online and its warning is not blind at level 0 (kWarningAvailability
// on BASE/warning): an unplugged instrument reads as unavailable, never as
// clear; a level held while blind stays shown.
std::vector<DiscoveryMessage> HomeAssistantDiscovery(const DiscoveryContext& context);
inline constexpr const char* kWarningAvailability =
    "{{ 'offline' if value_json.blind and value_json.level == 0 else 'online' }}";
DiscoveryMessage HomeAssistantAlarmDiscovery(const DiscoveryContext& context, const std::string& alarmKey);
// Seconds after the last readings message at which Home Assistant shows the
// sensors as unavailable.
int ExpireAfterSeconds(int intervalSeconds);
// True for a topic HomeAssistantDiscovery or HomeAssistantAlarmDiscovery
// makes (a record of them is read back from a file).
bool IsDiscoveryTopic(std::string_view topic);

}  // namespace quorel::publish
