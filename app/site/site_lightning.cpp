#include "app/site/site_lightning.h"

#include "publish/payload.h"

namespace quorel::site {
namespace {

alarms::WarningConfig EngineConfig(int dwellMinutes, double radiusKm)
{
    alarms::WarningConfig c;
    c.dwellMinutes = dwellMinutes;
    c.radiusKm = radiusKm;
    return c;
}

console::StormMotion MotionOf(alarms::CellMotion motion)
{
    switch (motion) {
    case alarms::CellMotion::Coming: return console::StormMotion::Approaching;
    case alarms::CellMotion::Passing: return console::StormMotion::Passing;
    case alarms::CellMotion::Leaving: return console::StormMotion::Receding;
    case alarms::CellMotion::Over: return console::StormMotion::Overhead;
    case alarms::CellMotion::Still: break;
    }
    return console::StormMotion::Stationary;
}

}  // namespace

std::optional<console::StormEstimate> StormOf(const std::optional<alarms::WarningStorm>& storm)
{
    if (!storm) return std::nullopt;
    console::StormEstimate e;
    e.motion = MotionOf(storm->motion);
    e.bearingDeg = storm->bearingDeg;
    e.distanceKm = storm->distanceKm;
    e.speedKmh = storm->speedKmh;
    e.arrivalMinutes = storm->arrivalMin;
    return e;
}

SiteLightning::SiteLightning(std::unique_ptr<lightning::LightningFeed> feed, int dwellMinutes, double radiusKm)
    : feed_(std::move(feed)), engine_(EngineConfig(dwellMinutes, radiusKm))
{
    if (!feed_) return;
    feed_->bus().subscribe(&engine_);
    feed_->bus().subscribe(this);
}

SiteLightning::~SiteLightning()
{
    if (!feed_) return;
    feed_->bus().unsubscribe(this);
    feed_->bus().unsubscribe(&engine_);
}

void SiteLightning::pass(const HostTime& now, std::optional<std::pair<double, double>> centre)
{
    if (!feed_) return;
    const auto& position = engine_.config().position;
    if (centre && (!position || position->latitude != centre->first || position->longitude != centre->second)) {
        alarms::WarningConfig c = engine_.config();
        c.position = alarms::GeoPoint{centre->first, centre->second};
        engine_.setConfig(c);
    }
    feed_->pass(now);
    engine_.tick(now);
    while (!flashes_.empty() && flashes_.front().utcMs < now.utcMs - kFlashWindowMs) flashes_.pop_front();
    view_.flashes.assign(flashes_.begin(), flashes_.end());
    view_.storm = StormOf(engine_.state().storm);
}

void SiteLightning::stop(const HostTime& now)
{
    if (feed_) feed_->stop(now);
}

void SiteLightning::onNetworkFlash(const NetworkFlash& flash)
{
    flashes_.push_back({flash.timeUtcNs / 1'000'000, flash.latitude, flash.longitude});
    if (flashes_.size() > kMaxFlashes) flashes_.pop_front();
}

console::SiteLevelState RaiseByNetwork(const console::SiteLevelState& stations, const alarms::WarningState& w)
{
    console::SiteLevelState out = stations;
    const auto clearsIn = w.clearsIn ? std::optional<std::int64_t>(*w.clearsIn) : std::nullopt;
    if (w.level > stations.level) {
        out.level = w.level;
        out.sinceUtcMs = w.sinceUtcMs;
        out.station.clear();
        out.reason = w.reason;
        out.clearsInSeconds = clearsIn;
    } else if (w.level == stations.level && w.level > 0 && stations.clearsInSeconds &&
               (!clearsIn || *clearsIn > *stations.clearsInSeconds)) {
        // The network holds longer: its trigger and countdown are the site's.
        out.station.clear();
        out.reason = w.reason;
        out.clearsInSeconds = clearsIn;
    }
    return out;
}

console::SiteLevelState SiteLightning::raise(const console::SiteLevelState& stations) const
{
    return feed_ ? RaiseByNetwork(stations, engine_.state()) : stations;
}

std::optional<std::string> SiteLightning::lightningBody(const HostTime& now)
{
    if (!feed_) return std::nullopt;
    const FeedStatus& status = feed_->status();
    static constexpr const char* kStates[] = {"off", "connecting", "live", "lost"};
    const publish::PublishedLightning published{kStates[static_cast<int>(status.state)], status.sinceUtcMs,
                                                status.reason, feed_->flashes10min(), feed_->dropped()};
    const std::string key = published.state + '|' + published.reason;
    const std::string counts = std::to_string(published.flashes10min) + '|' + std::to_string(published.dropped);
    if (key == publishedKey_ && (counts == publishedCounts_ || now.monotonicNs - publishedNs_ < kCountsEveryNs))
        return std::nullopt;
    publishedKey_ = key;
    publishedCounts_ = counts;
    publishedNs_ = now.monotonicNs;
    return publish::LightningJson(published, now.utcMs);
}

}  // namespace quorel::site
