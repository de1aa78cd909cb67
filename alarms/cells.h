// Storm cells from a lightning-location network's flashes: each flash joins
// the nearest cell that struck within `joinKm` of it in the last minutes,
// else it starts one; a cell without a flash for `activeMinutes` is gone.
// Each cell's motion is a robust straight-line fit over its flashes of the
// last `trackMinutes` (Theil–Sen: the median of the pairwise velocities, so
// a stray flash does not bend the track), once they span `minSpanMinutes`
// with at least `minFlashes`; from it the cell's place now, its closest
// approach to the target and when its track enters the target area.
//
// Pure logic on the flashes' own times and the time handed in: no clock.
// Places are metres east and north of the target (base/plane.h).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/plane.h"

namespace quorel::alarms {

// What a cell does relative to the target: its track enters the target area
// (coming), passes it by (passing), leads away from it (leaving); it moves
// too slowly to tell or has no track yet (still); it is over the area (over).
enum class CellMotion { Still, Coming, Passing, Leaving, Over };
// "still", "coming", "passing", "leaving", "over": the published key.
const char* MotionKey(CellMotion motion);

struct CellsConfig {
    double radiusKm = 10;        // the target area
    double joinKm = 8;           // a flash joins a cell that struck this near it ...
    double joinMinutes = 10;     // ... this recently
    double activeMinutes = 10;   // a cell without a flash this long is gone
    double trackMinutes = 20;    // the fit rests on the flashes of this span
    double minSpanMinutes = 5;   // ... which must span this long
    int minFlashes = 5;          // ... and number this many
    double stillKmh = 5;         // slower than this: still
    double longestArrivalMin = 120;  // an arrival further off is not told
};

struct CellTrack {
    int id = 0;
    PlanePoint position;  // now (the fit carried to now; without a fit, the recent flashes' median)
    double distanceKm = 0;
    double bearingDeg = 0;  // from the target, 0 north, 90 east
    CellMotion motion = CellMotion::Still;
    std::optional<double> speedKmh;       // with a fit
    double closestKm = 0;                 // the track's closest approach from now on
    std::optional<double> arrivalMin;     // until the track enters the target area; 0 over it
    int flashes = 0;                      // in the track span
    std::int64_t lastUtcMs = 0;           // its latest flash
};

class Cells {
public:
    explicit Cells(const CellsConfig& config = {}) : config_(config) {}
    void setConfig(const CellsConfig& config) { config_ = config; }
    const CellsConfig& config() const { return config_; }

    // A flash at `at` struck at `utcMs`; returns the id of its cell.
    int add(PlanePoint at, std::int64_t utcMs);
    // Forgets flashes older than the track span and cells gone quiet.
    void age(std::int64_t nowUtcMs);
    // Every cell now, nearest first.
    std::vector<CellTrack> tracks(std::int64_t nowUtcMs) const;
    bool empty() const { return cells_.empty(); }
    void clear() { cells_.clear(); }

    // Bound on what one cell keeps (a very active storm): the oldest go first.
    static constexpr std::size_t MAX_CELL_FLASHES = 400;
    static constexpr std::size_t MAX_CELLS = 200;

private:
    struct Stroke {
        PlanePoint at;
        std::int64_t utcMs;
    };
    struct Cell {
        int id;
        std::deque<Stroke> strokes;  // in time order
    };
    CellTrack track(const Cell& cell, std::int64_t nowUtcMs) const;

    CellsConfig config_;
    std::vector<Cell> cells_;
    int nextId_ = 1;
};

}  // namespace quorel::alarms
