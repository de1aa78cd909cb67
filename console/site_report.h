// What a site shows of itself, as text for others: the retained
// `<prefix>/@site/warning` body, the web page's /api/status and
// /api/history bodies and the /metrics text (Prometheus). Pure functions of
// the console's state, the site level and the time given; no network, no
// clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/site.h"
#include "console/site_level.h"

namespace quorel::console {

struct SiteView {
    const SiteConsole& console;
    const SiteLevelState& level;
    std::string site;  // the site's name
    HostTime now;
    std::uint64_t notifyFailures = 0;  // deliveries that failed since the start
};

// The lightning network's part of the site, when it has a feed.
struct SiteNetworkView {
    struct Flash {
        std::int64_t utcMs = 0;
        double latitude = 0, longitude = 0;
    };
    std::vector<Flash> flashes;          // the last 30 minutes
    std::optional<StormEstimate> storm;  // the network's storm: the site's when present
};

// "coming", "passing", "leaving", "still", "over"; none while unknown.
const char* MotionKey(StormMotion motion);

// {"time","site","level","since","reason","clearsIn","blind","stationsOnline",
//  "stationsInWarning","flashes10min","storm"}: times ISO UTC, clearsIn in
// seconds (null while a trigger holds and at 0), storm null or
// {"bearingDeg","distanceKm","motion","speedKmh","arrivalMin"}.
// The storm is the network's when it has one, else the stations'.
std::string SiteWarningJson(const SiteView& view, const SiteNetworkView* network = nullptr);
// {"site": <the warning body, with "radiusKm">, "stations":[...],
//  "flashes":[...]}: the stations' flashes ("source":"stations") and the
// network's of the last 30 minutes ("source":"network").
std::string SiteStatusJson(const SiteView& view, const SiteNetworkView* network = nullptr);
// The Prometheus text format, one # HELP and # TYPE per metric.
std::string SiteMetricsText(const SiteView& view);
// A label value escaped as the format wants it (\\, \", \n).
std::string PrometheusLabel(std::string_view value);

// The last hour of every station's fields at about 10 s resolution and the
// site level's intervals, for the page's chart. Bounded: at most kPoints
// points per station, kMaxStations stations, kMaxIntervals intervals.
class SiteHistory {
public:
    static constexpr std::int64_t kSpanMs = 60 * 60'000;
    static constexpr std::int64_t kStepMs = 10'000;
    static constexpr std::size_t kPoints = kSpanMs / kStepMs;
    static constexpr std::size_t kMaxIntervals = 256;

    // From every pass: a point per station with fresh readings once per
    // step; the level's interval when it changed.
    void sample(const SiteConsole& console, const SiteLevelState& level, std::int64_t nowUtcMs, std::int64_t nowNs);
    // {"now":ms,"from":ms,"stations":[{"name":…,"points":[[t_ms,neg,pos],…]}],
    //  "levels":[{"from":ms,"to":ms|null,"level":1|2}]}
    std::string json(std::int64_t nowUtcMs) const;
    // The bytes it holds, about.
    std::size_t bytes() const;

private:
    struct Point {
        std::int64_t tMs;
        float negative, positive;  // NaN: none
    };
    struct Interval {
        std::int64_t fromMs;
        std::optional<std::int64_t> toMs;
        int level;
    };
    std::map<std::string, std::deque<Point>, std::less<>> stations_;
    std::deque<Interval> levels_;
    std::int64_t lastStepMs_ = -1;
};

}  // namespace quorel::console
