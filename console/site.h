// The site console's logic: every station seen under a prefix, its state,
// its last readings and alarms, staleness, and the console's own alarms (the
// site warning and the station alarms). Fed message by message on the main
// thread (the MQTT client only queues raw bytes); reads no clock, so tests
// drive it on injected time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/message.h"
#include "console/settings.h"
#include "console/site_storm.h"
#include "readings/readings.h"

namespace quorel::console {

inline constexpr std::size_t kMaxStations = 500;
inline constexpr std::int64_t kDefaultIntervalNs = 1'000'000'000;
inline constexpr std::int64_t kMaxIntervalNs = 3600'000'000'000;

enum class StationStatus { NeverHeard, Online, Offline, LastWill };

struct Station {
    std::string name;
    StationStatus status = StationStatus::NeverHeard;
    std::optional<InstrumentLink> link;
    std::string linkTitle, linkMessage;
    std::optional<RemoteIdentity> identity;
    std::optional<RemoteLocation> location;
    std::vector<RemoteDeliveryChannel> delivery;  // its notification channels, as it last said

    std::optional<RemoteReadings> last;  // the latest readings message
    std::int64_t lastReadingNs = 0;      // when it arrived (monotonic)
    std::int64_t intervalNs = kDefaultIntervalNs;  // between the last two readings messages
    bool stale = false;

    std::vector<RemoteAlarm> alarms;  // the station's own, active ones only
    std::optional<RemoteWarning> warning;  // the station's lightning warning, as last published
    bool stationAlarm = false;        // the console's alarm for this station
    bool stationAlarmLinkLost = false;  // ... for the instrument's link (else offline)
    std::uint64_t revision = 0;       // the console's revision at its last change
    std::int64_t lastHeardNs = 0;
    std::int64_t lastHeardUtcMs = 0;

    // A high-field or discharge alarm active, or the station's lightning
    // warning at its highest level.
    bool fieldAlarm() const;
    int warningLevel() const { return warning ? warning->level : 0; }
    bool deliveryFailing() const;  // one of its notification channels fails
    bool inAlarm() const { return !alarms.empty() || stationAlarm; }
};

// The console's own alarms, logged and announced like the local ones.
enum class SiteAlarmKind { SiteWarning, Station };

struct SiteAlarmEvent {
    SiteAlarmKind kind;
    std::string station;     // empty for the site warning
    std::string instrument;  // the station's identity if known, else <prefix>/<station>; the prefix for the site
    std::string site;        // the prefix: the site the alarm belongs to
    std::int64_t startUtcMs = 0;
    std::optional<std::int64_t> endUtcMs;
    double peak = 0;  // site warning: most stations in alarm at once
    bool linkLost = false;  // station alarm: the instrument's link (else the station went offline)
    std::optional<std::int64_t> acknowledgedUtcMs;
};

class SiteAlarmListener {
public:
    virtual ~SiteAlarmListener() = default;
    virtual void siteAlarmStarted(const SiteAlarmEvent&) {}
    virtual void siteAlarmCleared(const SiteAlarmEvent&) {}
    virtual void siteAlarmChanged(const SiteAlarmEvent&) {}  // peak or acknowledgement
};

// Receives each remote station's stream as the program's own instrument
// would deliver it (for the history). Values in the program's inside
// convention; times: UTC from the station, monotonic from arrival.
class StationStreamListener {
public:
    virtual ~StationStreamListener() = default;
    virtual void stationConnected(const std::string& station, const Identity& identity) = 0;
    virtual void stationReading(const std::string& station, const Reading& reading) = 0;
    virtual void stationClosed(const std::string& station, const HostTime& time) = 0;
    virtual void stationLinkLost(const std::string& station, const LinkLoss& loss) = 0;
};

// The site's lightning warning level: the highest of its online stations'
// levels, raised by the flashes the network places within the target area
// (2) or sees at all (1) in the last 10 minutes; the station that set it
// (empty when the network's flashes did) and its reason.
struct SiteLevel {
    int level = 0;
    std::string station;
    std::string reason;
};

class SiteConsole {
public:
    explicit SiteConsole(ConsoleSettings settings = {});

    // A new prefix forgets every station; k, the switch and staleness apply at once.
    void setSettings(const ConsoleSettings& settings, const HostTime& now);
    const ConsoleSettings& settings() const { return settings_; }

    // One message off the wire. `tooLarge`: the client dropped its body.
    void handle(std::string_view topic, std::string_view payload, const HostTime& now, bool tooLarge = false);
    // Staleness and the site warning between messages.
    void tick(const HostTime& now);

    // Acknowledges every active console alarm.
    void acknowledge(const HostTime& now);
    std::vector<SiteAlarmEvent> activeAlarms() const;
    bool anyUnacknowledged() const;

    const std::map<std::string, Station, std::less<>>& stations() const { return stations_; }
    // Stations in alarm first, then by name.
    std::vector<const Station*> ordered() const;
    // Grows with every change a window would show.
    std::uint64_t revision() const { return revision_; }

    SiteLevel siteLevel() const;
    // The site's centre: the one set, else the mean of the stations'
    // published positions; none while neither is known. Flashes are placed
    // and the storm's bearing taken from it.
    void setCentre(std::optional<std::pair<double, double>> latitudeLongitude) { centre_ = latitudeLongitude; }
    std::optional<std::pair<double, double>> centre() const;
    // The target area's radius for the flashes' level (default 10 km).
    void setTargetRadiusKm(double km) { storm_.setTargetRadiusKm(km); }
    // The storm as the network's flashes show it.
    const SiteStorm& storm() const { return storm_; }

    std::uint64_t refused(Refusal why) const { return refused_[static_cast<int>(why)]; }
    std::uint64_t refusedTotal() const;

    void addAlarmListener(SiteAlarmListener* listener);
    void removeAlarmListener(SiteAlarmListener* listener);
    void setStreamListener(StationStreamListener* listener) { stream_ = listener; }
    // Where the rate-limited lines about refused messages go (default: stderr).
    void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

private:
    void refuse(Refusal why, std::string_view topic, const HostTime& now);
    void onReadings(Station& s, const RemoteReadings& r, const HostTime& now);
    void onStatus(Station& s, bool online, const HostTime& now);
    void onInstrument(Station& s, const RemoteInstrument& r, const HostTime& now);
    void onIdentity(Station& s, const RemoteIdentity& r, const HostTime& now);
    void onFlash(const Station& s, const RemoteFlash& flash);
    void openStream(Station& s, const HostTime& now);
    void closeStream(Station& s, const HostTime& now, bool lost, const std::string& title,
                     const std::string& message);
    void setStationAlarm(Station& s, bool active, bool linkLost, const HostTime& now);
    void evaluateSite(const HostTime& now);
    std::string instrumentOf(const Station& s) const;
    template <typename Call>
    void notify(Call call);

    ConsoleSettings settings_;
    std::map<std::string, Station, std::less<>> stations_;
    std::map<std::string, SiteAlarmEvent> alarms_;  // key: station, "" for the site warning
    std::map<std::string, std::string> streams_;    // station -> identity of its open session
    SiteStorm storm_;
    std::optional<std::pair<double, double>> centre_;
    int lastStormFlashes_ = 0;
    StormMotion lastStormMotion_ = StormMotion::Unknown;
    std::uint64_t revision_ = 1;
    std::uint64_t refused_[kRefusalCount] = {};
    std::uint64_t unlogged_[kRefusalCount] = {};
    std::int64_t lastLogNs_[kRefusalCount] = {};
    bool loggedOnce_[kRefusalCount] = {};
    std::vector<SiteAlarmListener*> listeners_;
    StationStreamListener* stream_ = nullptr;
    std::function<void(const std::string&)> log_;
};

}  // namespace quorel::console
