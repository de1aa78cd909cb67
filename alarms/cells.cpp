#include "alarms/cells.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel::alarms {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double MINUTE_MS = 60'000;
// Pairs of flashes closer in time than this give no velocity worth having
// (the scatter within a cell over a few seconds).
constexpr std::int64_t kLeastPairMs = 30'000;
// The fit uses at most this many flashes, spread over the span.
constexpr std::size_t kMostFitted = 48;
// Without a fit a cell stands where its flashes of this span are.
constexpr std::int64_t kPlaceSpanMs = 5 * 60'000;

double Median(std::vector<double>& values)
{
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<long>(half));
    return (lower + upper) / 2;
}

double Km(PlanePoint p) { return std::hypot(p.east, p.north) / 1000; }

}  // namespace

const char* MotionKey(CellMotion motion)
{
    switch (motion) {
    case CellMotion::Coming: return "coming";
    case CellMotion::Passing: return "passing";
    case CellMotion::Leaving: return "leaving";
    case CellMotion::Over: return "over";
    case CellMotion::Still: break;
    }
    return "still";
}

int Cells::add(PlanePoint at, std::int64_t utcMs)
{
    const auto joinMs = static_cast<std::int64_t>(config_.joinMinutes * MINUTE_MS);
    Cell* best = nullptr;
    // Squared metres: no square root per stroke (at 100 flashes a second a
    // cell holds its 400 strokes, and each flash is compared with them all).
    double bestM2 = config_.joinKm * config_.joinKm * 1e6;
    for (Cell& cell : cells_) {
        for (const Stroke& s : cell.strokes) {
            if (std::llabs(s.utcMs - utcMs) > joinMs) continue;
            const double de = s.at.east - at.east, dn = s.at.north - at.north;
            const double m2 = de * de + dn * dn;
            if (m2 <= bestM2) {
                bestM2 = m2;
                best = &cell;
            }
        }
    }
    if (!best) {
        if (cells_.size() >= MAX_CELLS) {
            // The cell quiet longest makes room.
            const auto quiet = std::min_element(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
                return a.strokes.back().utcMs < b.strokes.back().utcMs;
            });
            cells_.erase(quiet);
        }
        cells_.push_back({nextId_++, {}});
        best = &cells_.back();
    }
    // Flashes may come a little out of order (a feed's delays differ).
    auto where = best->strokes.end();
    while (where != best->strokes.begin() && std::prev(where)->utcMs > utcMs) --where;
    best->strokes.insert(where, Stroke{at, utcMs});
    if (best->strokes.size() > MAX_CELL_FLASHES) best->strokes.pop_front();
    return best->id;
}

void Cells::age(std::int64_t nowUtcMs)
{
    const auto trackMs = static_cast<std::int64_t>(config_.trackMinutes * MINUTE_MS);
    const auto activeMs = static_cast<std::int64_t>(config_.activeMinutes * MINUTE_MS);
    for (Cell& cell : cells_)
        while (!cell.strokes.empty() && nowUtcMs - cell.strokes.front().utcMs > trackMs) cell.strokes.pop_front();
    std::erase_if(cells_, [&](const Cell& cell) {
        return cell.strokes.empty() || nowUtcMs - cell.strokes.back().utcMs > activeMs;
    });
}

std::vector<CellTrack> Cells::tracks(std::int64_t nowUtcMs) const
{
    std::vector<CellTrack> out;
    const auto activeMs = static_cast<std::int64_t>(config_.activeMinutes * MINUTE_MS);
    for (const Cell& cell : cells_)
        if (!cell.strokes.empty() && nowUtcMs - cell.strokes.back().utcMs <= activeMs)
            out.push_back(track(cell, nowUtcMs));
    std::sort(out.begin(), out.end(), [](const CellTrack& a, const CellTrack& b) { return a.distanceKm < b.distanceKm; });
    return out;
}

CellTrack Cells::track(const Cell& cell, std::int64_t nowUtcMs) const
{
    const auto trackMs = static_cast<std::int64_t>(config_.trackMinutes * MINUTE_MS);
    std::vector<Stroke> strokes;
    for (const Stroke& s : cell.strokes)
        if (nowUtcMs - s.utcMs <= trackMs && s.utcMs <= nowUtcMs) strokes.push_back(s);
    if (strokes.empty()) strokes.push_back(cell.strokes.back());
    CellTrack t;
    t.id = cell.id;
    t.flashes = static_cast<int>(strokes.size());
    t.lastUtcMs = cell.strokes.back().utcMs;

    // The fit: Theil–Sen on each axis, times relative to now.
    std::optional<PlanePoint> velocity;  // metres per millisecond
    const std::int64_t span = strokes.back().utcMs - strokes.front().utcMs;
    if (static_cast<int>(strokes.size()) >= config_.minFlashes &&
        static_cast<double>(span) >= config_.minSpanMinutes * MINUTE_MS) {
        std::vector<Stroke> fitted;
        const std::size_t every = (strokes.size() + kMostFitted - 1) / kMostFitted;
        for (std::size_t i = strokes.size(); i-- > 0;)
            if ((strokes.size() - 1 - i) % every == 0) fitted.push_back(strokes[i]);
        std::vector<double> ve, vn;
        for (std::size_t i = 0; i < fitted.size(); ++i)
            for (std::size_t j = i + 1; j < fitted.size(); ++j) {
                const auto dt = static_cast<double>(fitted[i].utcMs - fitted[j].utcMs);
                if (std::fabs(dt) < kLeastPairMs) continue;
                ve.push_back((fitted[i].at.east - fitted[j].at.east) / dt);
                vn.push_back((fitted[i].at.north - fitted[j].at.north) / dt);
            }
        if (!ve.empty()) {
            velocity = PlanePoint{Median(ve), Median(vn)};
            std::vector<double> e0, n0;
            for (const Stroke& s : fitted) {
                const auto dt = static_cast<double>(s.utcMs - nowUtcMs);
                e0.push_back(s.at.east - velocity->east * dt);
                n0.push_back(s.at.north - velocity->north * dt);
            }
            t.position = {Median(e0), Median(n0)};
        }
    }
    if (!velocity) {
        std::vector<double> e, n;
        for (const Stroke& s : strokes)
            if (strokes.back().utcMs - s.utcMs <= kPlaceSpanMs) {
                e.push_back(s.at.east);
                n.push_back(s.at.north);
            }
        t.position = {Median(e), Median(n)};
    }
    const PlanePoint p = t.position;
    t.distanceKm = Km(p);
    t.bearingDeg = std::fmod(std::atan2(p.east, p.north) * 180 / kPi + 360, 360.0);
    t.closestKm = t.distanceKm;
    const double radiusM = config_.radiusKm * 1000;
    if (velocity) t.speedKmh = std::hypot(velocity->east, velocity->north) * 3600;
    if (t.distanceKm <= config_.radiusKm) {
        t.motion = CellMotion::Over;
        t.arrivalMin = 0;
        return t;
    }
    if (!velocity || *t.speedKmh < config_.stillKmh) {
        t.motion = CellMotion::Still;
        return t;
    }
    const PlanePoint v = *velocity;
    const double vv = v.east * v.east + v.north * v.north;
    const double pv = p.east * v.east + p.north * v.north;
    const double closestMs = -pv / vv;
    if (closestMs <= 0) {
        t.motion = CellMotion::Leaving;
        return t;
    }
    t.closestKm = Km({p.east + v.east * closestMs, p.north + v.north * closestMs});
    if (t.closestKm > config_.radiusKm) {
        t.motion = CellMotion::Passing;
        return t;
    }
    t.motion = CellMotion::Coming;
    // |p + v·τ| = R, the earlier root.
    const double c = p.east * p.east + p.north * p.north - radiusM * radiusM;
    const double root = std::sqrt(std::max(0.0, pv * pv - vv * c));
    const double arrivalMin = (-pv - root) / vv / MINUTE_MS;
    if (arrivalMin <= config_.longestArrivalMin) t.arrivalMin = std::max(0.0, arrivalMin);
    return t;
}

}  // namespace quorel::alarms
