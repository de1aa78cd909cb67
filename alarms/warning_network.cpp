// The warning's network part: the flashes of a lightning-location network
// placed round the station, the storm cells they form, the mills' flashes
// the network places, and the feed's state.
#include <algorithm>
#include <cmath>

#include "alarms/warning_engine.h"
#include "base/plane.h"

namespace quorel::alarms {

namespace {

constexpr std::int64_t MINUTE_MS = 60'000;
// The network's flashes count for this long (as the mills' do).
constexpr std::int64_t FLASH_WINDOW_MS = 10 * MINUTE_MS;
// A mill's flash and a network flash this close in time are one flash.
constexpr std::int64_t SAME_FLASH_MS = 1000;
// A mill's flash waits this long for the network to place it (the feed's
// delay); after that its class decides.
constexpr std::int64_t PLACE_WAIT_MS = 15'000;
// The cells' tracks are fitted again at most this often (and at least this
// often while ticked).
constexpr std::int64_t CELLS_EVERY_MS = 5000;
// Without a mill the dwell counts the feed's live time in steps of at
// most this (a host that slept does not count).
constexpr std::int64_t COVERED_MS = 5000;
// Flashes further than this beyond the warning's distances form no cell.
constexpr double CELL_MARGIN_KM = 50;

FlashDistance ClassOf(double km, double radiusKm)
{
    return km <= radiusKm ? FlashDistance::Near : km <= 2 * radiusKm ? FlashDistance::Medium : FlashDistance::Distant;
}

}  // namespace

void WarningEngine::onFeedStatus(const FeedStatus& status)
{
    feed_ = status.state;
    if (feed_ == FeedState::Off) held_.clear();
}

void WarningEngine::onNetworkFlash(const NetworkFlash& flash)
{
    if (!config_.enabled) return;
    // A flash is the sign of a feed that runs, whatever status came before.
    if (feed_ == FeedState::Off) feed_ = FeedState::Live;
    if (!config_.position) {
        if (!unplacedTold_) notify([](WarningListener& l) { l.networkUnplaced(); });
        unplacedTold_ = true;
        return;
    }
    if (!std::isfinite(flash.latitude) || !std::isfinite(flash.longitude) || std::fabs(flash.latitude) > 90 ||
        std::fabs(flash.longitude) > 180)
        return;
    const std::int64_t struck = flash.timeUtcNs / 1'000'000;
    const std::int64_t now = flash.receivedUtcNs > 0 ? flash.receivedUtcNs / 1'000'000 : struck;
    if (now - struck > FLASH_WINDOW_MS) return;
    const PlanePoint at =
        ToPlane(flash.latitude, flash.longitude, config_.position->latitude, config_.position->longitude);
    const double km = std::hypot(at.east, at.north) / 1000;
    if (km <= std::max(config_.approachKm, config_.watchKm) + CELL_MARGIN_KM) cells_.add(at, struck);
    network_.push_back({struck, km});
    // The mills' flashes it places.
    for (auto h = held_.begin(); h != held_.end();) {
        if (std::llabs(h->utcMs - struck) > SAME_FLASH_MS) {
            ++h;
            continue;
        }
        for (SeenFlash& f : flashes_)
            if (f.ns == h->ns) f.distance = ClassOf(km, config_.radiusKm);
        h = held_.erase(h);
    }
    Trigger triggers[LEVELS] = {};
    if (km <= config_.radiusKm) triggers[2].event = reason::LIGHTNING_IN_AREA;
    if (km <= config_.watchKm) triggers[1].event = reason::LIGHTNING_NEARBY;
    if (now - cellsMovedUtcMs_ >= CELLS_EVERY_MS) moveCells(now);
    if (!blind_)
        for (int l = 0; l < LEVELS; ++l) {
            triggers[l].holding = millTriggers_[l].holding;
            triggers[l].condition = millTriggers_[l].condition;
        }
    mergeNetwork(triggers);
    lastUtcMs_ = std::max(lastUtcMs_, now);
    evaluate(HostTime{now, lastNs_}, 0, triggers);
}

void WarningEngine::networkTick(const HostTime& now)
{
    Trigger triggers[LEVELS] = {};
    if (!held_.empty()) triggers[2].event = unplacedMillFlash(now.utcMs);
    if (now.utcMs - cellsMovedUtcMs_ >= CELLS_EVERY_MS) moveCells(now.utcMs);
    std::int64_t covered = 0;
    if (!millSeen_ && networkLive() && networkTickUtcMs_ > 0 && now.utcMs > networkTickUtcMs_)
        covered = std::min(now.utcMs - networkTickUtcMs_, COVERED_MS) * 1'000'000;
    networkTickUtcMs_ = std::max(networkTickUtcMs_, now.utcMs);
    // A station with readings: their conditions stand as the last reading left them.
    if (!blind_)
        for (int l = 0; l < LEVELS; ++l) {
            triggers[l].holding = millTriggers_[l].holding;
            triggers[l].condition = millTriggers_[l].condition;
        }
    mergeNetwork(triggers);
    lastUtcMs_ = std::max(lastUtcMs_, now.utcMs);
    evaluate(now, covered, triggers);
}

bool WarningEngine::placeMillFlash(std::int64_t utcMs, std::int64_t ns, const char* roughReason)
{
    if (!networkLive()) return false;
    const Placed* match = nullptr;
    for (const Placed& p : network_)
        if (std::llabs(p.utcMs - utcMs) <= SAME_FLASH_MS &&
            (!match || std::llabs(p.utcMs - utcMs) < std::llabs(match->utcMs - utcMs)))
            match = &p;
    if (match) {
        for (SeenFlash& f : flashes_)
            if (f.ns == ns) f.distance = ClassOf(match->km, config_.radiusKm);
        return true;
    }
    held_.push_back({utcMs, ns, roughReason});
    return true;
}

const char* WarningEngine::unplacedMillFlash(std::int64_t utcMs)
{
    const char* why = nullptr;
    while (!held_.empty() && (!networkLive() || utcMs - held_.front().utcMs > PLACE_WAIT_MS)) {
        const char* r = held_.front().reason;
        if (r && (!why || r == reason::NEAR_FLASHES)) why = r;
        held_.pop_front();
    }
    return why;
}

void WarningEngine::moveCells(std::int64_t utcMs)
{
    cellsMovedUtcMs_ = utcMs;
    cells_.age(utcMs);
    while (!network_.empty() && utcMs - network_.front().utcMs > FLASH_WINDOW_MS) network_.pop_front();
    approaching_ = false;
    storm_.reset();
    const CellTrack* threat = nullptr;
    const std::vector<CellTrack> tracks = cells_.tracks(utcMs);
    for (const CellTrack& t : tracks) {
        if (t.distanceKm > std::max(config_.approachKm, config_.watchKm)) continue;
        const bool coming = t.motion == CellMotion::Coming && t.arrivalMin && t.distanceKm <= config_.approachKm;
        if (coming && *t.arrivalMin <= config_.dwellMinutes) approaching_ = true;
        // The soonest coming, else the nearest (tracks come nearest first).
        const bool threatComing = threat && threat->motion == CellMotion::Coming && threat->arrivalMin;
        if (!threat || (coming && (!threatComing || *t.arrivalMin < *threat->arrivalMin))) threat = &t;
    }
    if (threat)
        storm_ = WarningStorm{threat->bearingDeg, threat->distanceKm, threat->motion, threat->speedKmh, threat->arrivalMin};
}

void WarningEngine::mergeNetwork(Trigger triggers[LEVELS]) const
{
    if (!networkOn() || !approaching_ || triggers[2].condition) return;
    triggers[2].holding = true;
    triggers[2].condition = reason::STORM_APPROACHING;
}

}  // namespace quorel::alarms
