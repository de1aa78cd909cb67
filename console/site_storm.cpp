#include "console/site_storm.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quorel::console {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A storm's centre this much faster or slower toward the site counts as
// moving; slower is noise in the flashes' scatter.
constexpr double kMovingKmh = 3;
// Arrivals further away than this are no estimate worth telling.
constexpr double kLongestArrivalMin = 180;
// The track needs this many located flashes over this span.
constexpr int kTrackFlashes = 4;
constexpr std::int64_t kTrackMinSpanMs = 4 * 60'000;
// Where a flash is searched: this far around the stations' centre.
constexpr double kSearchM = 60'000;
constexpr double kCoarseM = 1000;
// A flash is placed from the steps of at most this many stations.
constexpr std::size_t kMostStations = 64;

// A step (kV/m) = Q · H / (2π ε0 (H² + D²)^{3/2}): the logarithm of Q from
// the mean offset of the steps' logarithms to LogFalloff.
const double kLogChargeScale =
    std::log(1000.0) + std::log(2 * kPi * 8.8541878128e-12) - std::log(SiteStorm::kChargeHeightM);
// What flashes remove: a few to some hundred coulombs.
const double kLogLeastCharge = std::log(2.0);
const double kLogMostCharge = std::log(200.0);
// Steps smaller than this are resolved too coarsely (0.01 kV/m) to place a flash.
constexpr double kLeastStepKvPerM = 0.05;

// The logarithm of a unit charge's field change at squared distance `dSquared`,
// up to a constant: H / (H² + D²)^{3/2}.
double LogFalloff(double dSquared)
{
    const double h = SiteStorm::kChargeHeightM;
    return -1.5 * std::log(h * h + dSquared);
}

// Misfit of a location: the steps' logarithms against the fall-off's,
// with the unknown charge solved for in closed form (the mean offset).
double Misfit(const std::vector<std::pair<PlanePoint, double>>& steps, double east, double north)
{
    double offsets[kMostStations];
    const std::size_t n = std::min(steps.size(), kMostStations);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double de = steps[i].first.east - east, dn = steps[i].first.north - north;
        offsets[i] = steps[i].second - LogFalloff(de * de + dn * dn);
        sum += offsets[i];
    }
    const double mean = sum / static_cast<double>(n);
    double misfit = 0;
    for (std::size_t i = 0; i < n; ++i) misfit += (offsets[i] - mean) * (offsets[i] - mean);
    // Equal steps fit a flash amid the stations as well as one far away:
    // the charge it would take tells them apart. Outside what flashes
    // remove, the location is penalised.
    const double logCharge = mean + kLogChargeScale;
    if (logCharge < kLogLeastCharge) misfit += 10 * (kLogLeastCharge - logCharge) * (kLogLeastCharge - logCharge);
    if (logCharge > kLogMostCharge) misfit += 10 * (logCharge - kLogMostCharge) * (logCharge - kLogMostCharge);
    return misfit;
}

}  // namespace

std::optional<PlanePoint> SiteStorm::Locate(const std::vector<std::pair<PlanePoint, double>>& stepsAt)
{
    std::vector<std::pair<PlanePoint, double>> steps;
    PlanePoint centre;
    for (const auto& [at, step] : stepsAt) {
        if (!std::isfinite(step) || std::fabs(step) < kLeastStepKvPerM) continue;
        steps.push_back({at, std::log(std::fabs(step))});
        centre.east += at.east;
        centre.north += at.north;
    }
    if (steps.size() < 3) return std::nullopt;
    if (steps.size() > kMostStations) {
        // The largest steps, nearest the flash, tell most.
        std::nth_element(steps.begin(), steps.begin() + kMostStations, steps.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        steps.resize(kMostStations);
        centre = {};
        for (const auto& [at, logStep] : steps) {
            centre.east += at.east;
            centre.north += at.north;
        }
    }
    centre.east /= static_cast<double>(steps.size());
    centre.north /= static_cast<double>(steps.size());

    // The misfit is sharp along the line to the stations (the ratios of
    // the steps change fast with distance) and has false minima inside the
    // ring: search a grid, then refine around the best few points of it.
    struct Candidate {
        double misfit;
        PlanePoint at;
    };
    std::vector<Candidate> grid;
    for (double e = centre.east - kSearchM; e <= centre.east + kSearchM; e += kCoarseM)
        for (double n = centre.north - kSearchM; n <= centre.north + kSearchM; n += kCoarseM)
            grid.push_back({Misfit(steps, e, n), {e, n}});
    const std::size_t keep = std::min<std::size_t>(grid.size(), 8);
    std::partial_sort(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(keep), grid.end(),
                      [](const Candidate& a, const Candidate& b) { return a.misfit < b.misfit; });
    Candidate best = grid.front();
    for (std::size_t c = 0; c < keep; ++c) {
        Candidate here = grid[c];
        for (double step = kCoarseM / 4; step >= 20; step /= 4) {
            const PlanePoint around = here.at;
            for (int i = -4; i <= 4; ++i)
                for (int j = -4; j <= 4; ++j) {
                    const PlanePoint p{around.east + i * step, around.north + j * step};
                    const double m = Misfit(steps, p.east, p.north);
                    if (m < here.misfit) here = {m, p};
                }
        }
        if (here.misfit < best.misfit) best = here;
    }
    return best.at;
}

void SiteStorm::report(const FlashReport& flash)
{
    for (Pending& p : pending_)
        if (std::llabs(flash.timeUtcMs - p.firstUtcMs) <= kSameFlashMs) {
            // One report per station and flash: a second one is another flash.
            const bool seen = std::any_of(p.reports.begin(), p.reports.end(),
                                          [&](const FlashReport& r) { return r.station == flash.station; });
            if (!seen) {
                p.reports.push_back(flash);
                return;
            }
        }
    // Kept in order of time, whatever order the broker delivers them in.
    auto at = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return p.firstUtcMs > flash.timeUtcMs; });
    pending_.insert(at, Pending{flash.timeUtcMs, {flash}});
}

void SiteStorm::close(const Pending& flash)
{
    std::vector<std::pair<PlanePoint, double>> steps;
    for (const FlashReport& r : flash.reports)
        if (r.position) steps.push_back({*r.position, r.stepKvPerM});
    SiteFlash f{flash.firstUtcMs, Locate(steps)};
    recentFlashes_.push_back(f);
    if (f.location) {
        located_.push_back(f);
        shown_.push_back(PlacedFlash{f.timeUtcMs, *f.location});
        if (shown_.size() > kMaxShown) shown_.pop_front();
    }
}

void SiteStorm::tick(std::int64_t nowUtcMs)
{
    // Reports arrive within a second or two of each other (each station's
    // publishing interval); wait that long before a flash is closed.
    while (!pending_.empty() && nowUtcMs - pending_.front().firstUtcMs > 3 * kSameFlashMs) {
        close(pending_.front());
        pending_.pop_front();
    }
    while (!recentFlashes_.empty() && nowUtcMs - recentFlashes_.front().timeUtcMs > kCountSpanMs)
        recentFlashes_.pop_front();
    while (!located_.empty() && nowUtcMs - located_.front().timeUtcMs > kTrackSpanMs) located_.pop_front();
    while (!shown_.empty() && nowUtcMs - shown_.front().timeUtcMs > kShownSpanMs) shown_.pop_front();
    fitTrack(nowUtcMs);
}

bool SiteStorm::isNear(const SiteFlash& f) const
{
    return f.location && std::hypot(f.location->east, f.location->north) <= radiusM_;
}

int SiteStorm::nearFlashesInLast10Min() const
{
    return static_cast<int>(std::count_if(recentFlashes_.begin(), recentFlashes_.end(),
                                          [this](const SiteFlash& f) { return isNear(f); }));
}

int SiteStorm::networkLevel() const
{
    if (nearFlashesInLast10Min() > 0) return 2;
    return recentFlashes_.empty() ? 0 : 1;
}

std::string SiteStorm::networkReason() const
{
    if (nearFlashesInLast10Min() > 0) return "near flashes";
    return recentFlashes_.empty() ? "" : "distant flashes";
}

void SiteStorm::fitTrack(std::int64_t nowUtcMs)
{
    StormEstimate e;
    e.locatedFlashes = static_cast<int>(located_.size());
    if (located_.empty()) {
        estimate_ = e;
        return;
    }
    // Least squares of east(t) and north(t), t in seconds before now.
    const double n = static_cast<double>(located_.size());
    double st = 0, se = 0, sn = 0, stt = 0, ste = 0, stn = 0;
    for (const SiteFlash& f : located_) {
        const double t = static_cast<double>(f.timeUtcMs - nowUtcMs) / 1000.0;
        st += t;
        stt += t * t;
        se += f.location->east;
        sn += f.location->north;
        ste += t * f.location->east;
        stn += t * f.location->north;
    }
    const double spanMs = static_cast<double>(located_.back().timeUtcMs - located_.front().timeUtcMs);
    const double denominator = n * stt - st * st;
    PlanePoint p{se / n, sn / n};
    std::optional<PlanePoint> v;  // metres per second
    if (located_.size() >= static_cast<std::size_t>(kTrackFlashes) && spanMs >= kTrackMinSpanMs &&
        denominator > 0) {
        v = PlanePoint{(n * ste - st * se) / denominator, (n * stn - st * sn) / denominator};
        // The fitted position now (t = 0) is the intercept.
        p = {(se - v->east * st) / n, (sn - v->north * st) / n};
    }
    const double distance = std::hypot(p.east, p.north);
    e.distanceKm = distance / 1000;
    e.bearingDeg = std::fmod(std::atan2(p.east, p.north) * 180 / kPi + 360, 360.0);
    if (distance <= radiusM_) {
        e.motion = StormMotion::Overhead;
    } else if (v) {
        const double speed = std::hypot(v->east, v->north);
        e.speedKmh = speed * 3.6;
        const double closingKmh = -(p.east * v->east + p.north * v->north) / distance * 3.6;
        if (closingKmh > kMovingKmh) {
            // When does |p + v t| reach the target radius?
            const double a = speed * speed;
            const double b = p.east * v->east + p.north * v->north;
            const double c = distance * distance - radiusM_ * radiusM_;
            const double disc = b * b - a * c;
            // The flashes scatter a few kilometres about the cell, so the
            // fitted track's aim is rough: a track that passes within twice
            // the target radius counts as coming; it arrives when it enters
            // the area, or at its closest approach.
            const double closestM = std::fabs(p.east * v->north - p.north * v->east) / speed;
            if (a > 0 && closestM <= 2 * radiusM_) {
                e.motion = StormMotion::Approaching;
                const double seconds = disc >= 0 ? (-b - std::sqrt(disc)) / a : -b / a;
                const double minutes = seconds / 60;
                if (minutes >= 0 && minutes <= kLongestArrivalMin) e.arrivalMinutes = minutes;
            } else {
                e.motion = StormMotion::Passing;
            }
        } else if (closingKmh < -kMovingKmh) {
            e.motion = StormMotion::Receding;
        } else {
            e.motion = StormMotion::Stationary;
        }
    }
    estimate_ = e;
}

}  // namespace quorel::console
