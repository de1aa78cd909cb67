#include "console/site_level.h"

#include <algorithm>

namespace quorel::console {

SiteTrigger TriggerOf(const SiteConsole& site)
{
    SiteTrigger t;
    const SiteLevel highest = site.siteLevel();
    t.level = highest.level;
    t.station = highest.station;
    t.reason = highest.reason;
    for (const auto& [name, s] : site.stations()) {
        if (s.status != StationStatus::Online) continue;
        ++t.stationsOnline;
        if (s.fieldAlarm()) ++t.stationsInAlarm;
        if (s.last && !s.stale) t.seeing = true;
    }
    if (t.level < 2 && t.stationsInAlarm >= site.settings().siteWarningStations) {
        t.level = 2;
        t.station.clear();
        t.reason = kStationsInAlarm;
    }
    return t;
}

std::string SiteLevelState::reasonText() const
{
    if (level == 0) return {};
    return station.empty() ? reason : station + ": " + reason;
}

std::optional<std::int64_t> SiteLevelState::clearsInMinutes() const
{
    if (!clearsInSeconds) return std::nullopt;
    return (*clearsInSeconds + 59) / 60;
}

void SiteLevelKeeper::setDwellMinutes(int minutes)
{
    dwellNs_ = std::int64_t{std::clamp(minutes, kMinDwellMinutes, kMaxDwellMinutes)} * 60'000'000'000;
}

bool SiteLevelKeeper::update(const SiteTrigger& trigger, const HostTime& now)
{
    const std::int64_t dt = lastNs_ ? std::max<std::int64_t>(0, now.monotonicNs - *lastNs_) : 0;
    if (!lastNs_) state_.sinceUtcMs = now.utcMs;
    lastNs_ = now.monotonicNs;
    // Only the time the site could see counts toward the all-clear.
    if (lastSeeing_)
        for (int l = 1; l <= 2; ++l) quietNs_[l] += dt;
    lastSeeing_ = trigger.seeing;
    const int triggered = std::clamp(trigger.level, 0, 2);
    if (triggered > 0) state_.lastTriggerUtcMs = now.utcMs;
    for (int l = 1; l <= triggered; ++l) {
        quietNs_[l] = 0;
        stationOf_[l] = trigger.station;
        reasonOf_[l] = trigger.reason;
    }
    int level = state_.level;
    if (triggered >= level)
        level = triggered;
    else
        while (level > triggered && quietNs_[level] >= dwellNs_) --level;
    const bool changed = level != state_.level;
    if (changed) state_.sinceUtcMs = now.utcMs;
    state_.level = level;
    state_.station = level > 0 ? stationOf_[level] : std::string();
    state_.reason = level > 0 ? reasonOf_[level] : std::string();
    state_.clearsInSeconds.reset();
    if (level > triggered) state_.clearsInSeconds = (dwellNs_ - quietNs_[level] + 999'999'999) / 1'000'000'000;
    state_.blind = !trigger.seeing;
    state_.stationsOnline = trigger.stationsOnline;
    state_.stationsInAlarm = trigger.stationsInAlarm;
    return changed;
}

}  // namespace quorel::console
