// Min/max decimation for drawing: whatever the number of values, at most
// two points per pixel column (its lowest and its highest, in time order)
// plus one break per gap, so drawing cost does not grow with the range and
// every extreme stays visible.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace quorel::history {

// Points of one curve for the plot: time in seconds since 1970 (UTC), value;
// a NaN value breaks the line.
struct Series {
    std::vector<double> t;
    std::vector<double> v;
};

class MinMaxDecimator {
public:
    // Columns of equal width over [fromMs, toMs]; values before `fromMs`
    // share one column left of the range, values after `toMs` one right of
    // it, so the line runs to the edges.
    MinMaxDecimator(std::int64_t fromMs, std::int64_t toMs, int columns);

    // One value; times ascending.
    void add(std::int64_t tMs, double value);
    // A summary: its lowest value at `tMinMs`, its highest at `tMaxMs`.
    void addRange(std::int64_t tMinMs, double min, std::int64_t tMaxMs, double max);
    // The line breaks here.
    void gap();
    // The points so far; the decimator is empty afterwards.
    Series take();

private:
    struct Point {
        std::int64_t t;
        double v;
    };
    std::int64_t columnOf(std::int64_t tMs) const;
    void flush();
    void push(const Point& p);

    std::int64_t from_, span_;
    int columns_;
    std::int64_t column_ = std::numeric_limits<std::int64_t>::min();
    bool open_ = false;
    Point low_{}, high_{};
    Series out_;
};

}  // namespace quorel::history
