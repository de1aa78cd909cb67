// Where the storm is, from the flashes the site's stations see in their
// field. A flash changes the field at every mill within some 30 km by a
// step that falls off with distance; the same flash reported by several
// stations within a second counts once, and with three or more stations its
// steps place it: over a flat conducting ground a charge Q removed at height
// H changes the field at distance D by about Q·H / (2π ε0 (H² + D²)^{3/2}),
// so the ratios of the steps fix the distance to each station whatever Q
// was. The located flashes of the last minutes, fitted as a straight track,
// give the storm's bearing, its motion and when it reaches the target area.
//
// Pure logic on the flashes' own times: it reads no clock; tests drive it
// on injected time. Positions are metres east and north of the site's
// centre (PlanePoint).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/plane.h"

namespace quorel::console {

// The flat map round the site's centre (base/plane.h).
using quorel::PlanePoint;
using quorel::ToPlane;
using quorel::FromPlane;

// One station's report of a flash.
struct FlashReport {
    std::string station;
    std::optional<PlanePoint> position;  // none while the station has not published one
    std::int64_t timeUtcMs = 0;
    double stepKvPerM = 0;
};

enum class StormMotion { Unknown, Approaching, Passing, Receding, Stationary, Overhead };

struct StormEstimate {
    StormMotion motion = StormMotion::Unknown;
    std::optional<double> bearingDeg;      // from the site's centre to the storm, 0 north, 90 east
    std::optional<double> distanceKm;      // of the storm's centre now
    std::optional<double> arrivalMinutes;  // until the track enters the target area
    std::optional<double> speedKmh;
    int locatedFlashes = 0;                // on which the track rests
};

class SiteStorm {
public:
    // Reports of one flash lie within this of its first report.
    static constexpr std::int64_t kSameFlashMs = 1000;
    // The track rests on the located flashes of this span.
    static constexpr std::int64_t kTrackSpanMs = 20 * 60'000;
    // Flashes are counted over this span.
    static constexpr std::int64_t kCountSpanMs = 10 * 60'000;
    // The located flashes are kept this long for people to see (a map).
    static constexpr std::int64_t kShownSpanMs = 30 * 60'000;
    static constexpr std::size_t kMaxShown = 2000;

    // A flash the network placed.
    struct PlacedFlash {
        std::int64_t timeUtcMs = 0;
        PlanePoint at;
    };
    // Height of the charge a flash removes, for the location (typical main
    // negative charge region).
    static constexpr double kChargeHeightM = 7000;

    explicit SiteStorm(double targetRadiusKm = 10) : radiusM_(targetRadiusKm * 1000) {}
    void setTargetRadiusKm(double km) { radiusM_ = km * 1000; }
    double targetRadiusKm() const { return radiusM_ / 1000; }

    void report(const FlashReport& flash);
    // Closes the flashes whose reports are complete, locates them, fits the
    // track and forgets what is older than the spans above.
    void tick(std::int64_t nowUtcMs);

    // Flashes of the site (each counted once) in the last 10 minutes.
    int flashesInLast10Min() const { return static_cast<int>(recentFlashes_.size()); }
    // Located flashes within the target area in the last 10 minutes.
    int nearFlashesInLast10Min() const;
    const StormEstimate& estimate() const { return estimate_; }
    // The level the network's own flashes give the site: 2 while a flash
    // placed within the target area is among those of the last 10 minutes,
    // 1 while any flash is among them, else 0. (A track reaching the area
    // soon does not warn: on the simulator's storms it added false alarms
    // and no lead time, the track's aim being too rough.)
    int networkLevel() const;
    // What set it: "near flashes", "distant flashes" or "".
    std::string networkReason() const;
    // The located flashes of the last 30 minutes, oldest first.
    const std::deque<PlacedFlash>& placedFlashes() const { return shown_; }

    // Locates one flash from the steps at three or more stations (exposed
    // for tests); none with fewer stations or no usable step.
    static std::optional<PlanePoint> Locate(const std::vector<std::pair<PlanePoint, double>>& stepsAt);

private:
    struct Pending {
        std::int64_t firstUtcMs = 0;
        std::vector<FlashReport> reports;
    };
    // One flash, its reports closed: where the network placed it, when
    // three or more stations with a position saw it.
    struct SiteFlash {
        std::int64_t timeUtcMs = 0;
        std::optional<PlanePoint> location;
    };
    bool isNear(const SiteFlash& flash) const;
    void close(const Pending& flash);
    void fitTrack(std::int64_t nowUtcMs);

    double radiusM_;
    std::deque<Pending> pending_;
    std::deque<SiteFlash> recentFlashes_;  // the count span
    std::deque<SiteFlash> located_;        // the track span
    std::deque<PlacedFlash> shown_;        // the shown span
    StormEstimate estimate_;
};

// "from the west" etc.: the eight compass points, 0 north, clockwise.
using quorel::CompassPoint;

}  // namespace quorel::console
