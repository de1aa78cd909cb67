// The site's one warning level, kept over time: 0 clear, 1 watch, 2
// warning. What sets it is the site console's state at each tick (the
// highest level of the online stations, the flashes the stations place, k
// stations in a high-field or discharge alarm); a level drops only after
// `dwellMinutes` without a trigger of it, counting only time in which at
// least one station was online and reading. A site whose stations are all
// offline or silent is blind: it holds its level and never clears for want
// of readings. Pure logic on injected time; the desktop's Stations window
// and quorel-site keep it alike (ConsoleFeed holds one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/site.h"

namespace quorel::console {

// The reason of the level that k stations in alarm set.
inline constexpr const char* kStationsInAlarm = "stations in alarm";

// What the site's stations and flashes give at one moment.
struct SiteTrigger {
    int level = 0;
    std::string station;  // the station that set it; empty: the flashes or k stations
    std::string reason;   // a stable English key text
    bool seeing = false;  // at least one station online and reading
    int stationsOnline = 0;
    int stationsInAlarm = 0;  // online, in a high-field or discharge alarm or at warning
};

// The trigger of the console's present state.
SiteTrigger TriggerOf(const SiteConsole& site);

struct SiteLevelState {
    int level = 0;
    std::int64_t sinceUtcMs = 0;  // of the present level
    std::string station, reason;  // what set it last
    // Seconds until it drops; none while a trigger of it holds and at level 0.
    std::optional<std::int64_t> clearsInSeconds;
    bool blind = true;
    std::int64_t lastTriggerUtcMs = 0;  // the last tick with a trigger of level 1 or 2; 0: none yet
    int stationsOnline = 0;
    int stationsInAlarm = 0;

    // "north: near flashes", "stations in alarm", "near flashes"; empty at 0.
    std::string reasonText() const;
    // The countdown in whole minutes, rounded up: it changes as it passes a minute.
    std::optional<std::int64_t> clearsInMinutes() const;
    SiteLevel asSiteLevel() const { return SiteLevel{level, station, reason}; }
};

class SiteLevelKeeper {
public:
    static constexpr int kDefaultDwellMinutes = 15;
    static constexpr int kMinDwellMinutes = 1;
    static constexpr int kMaxDwellMinutes = 120;

    explicit SiteLevelKeeper(int dwellMinutes = kDefaultDwellMinutes) { setDwellMinutes(dwellMinutes); }
    void setDwellMinutes(int minutes);
    int dwellMinutes() const { return static_cast<int>(dwellNs_ / 60'000'000'000); }

    // One tick; true when the level changed.
    bool update(const SiteTrigger& trigger, const HostTime& now);
    bool update(const SiteConsole& site, const HostTime& now) { return update(TriggerOf(site), now); }
    const SiteLevelState& state() const { return state_; }

private:
    std::int64_t dwellNs_ = 0;
    std::int64_t quietNs_[3] = {};  // seeing time since the last trigger of level 1 and 2
    std::string stationOf_[3], reasonOf_[3];
    std::optional<std::int64_t> lastNs_;
    bool lastSeeing_ = false;
    SiteLevelState state_;
};

}  // namespace quorel::console
