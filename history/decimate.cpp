#include "history/decimate.h"

#include <algorithm>
#include <cmath>

namespace quorel::history {

MinMaxDecimator::MinMaxDecimator(std::int64_t fromMs, std::int64_t toMs, int columns)
    : from_(fromMs), span_(std::max<std::int64_t>(1, toMs - fromMs)), columns_(std::clamp(columns, 1, 100000))
{
}

std::int64_t MinMaxDecimator::columnOf(std::int64_t tMs) const
{
    if (tMs < from_) return -1;
    const std::int64_t offset = tMs - from_;
    if (offset >= span_) return columns_;
    const auto column = static_cast<std::int64_t>(static_cast<double>(offset) * columns_ / static_cast<double>(span_));
    return std::min<std::int64_t>(column, columns_ - 1);
}

void MinMaxDecimator::push(const Point& p)
{
    out_.t.push_back(static_cast<double>(p.t) / 1000.0);
    out_.v.push_back(p.v);
}

void MinMaxDecimator::flush()
{
    if (!open_) return;
    open_ = false;
    if (low_.t == high_.t && low_.v == high_.v) {
        push(low_);
    } else if (low_.t <= high_.t) {
        push(low_);
        push(high_);
    } else {
        push(high_);
        push(low_);
    }
}

void MinMaxDecimator::add(std::int64_t tMs, double value) { addRange(tMs, value, tMs, value); }

void MinMaxDecimator::addRange(std::int64_t tMinMs, double min, std::int64_t tMaxMs, double max)
{
    if (!std::isfinite(min) || !std::isfinite(max)) {
        gap();
        return;
    }
    const std::int64_t column = columnOf(std::min(tMinMs, tMaxMs));
    if (!open_ || column != column_) {
        flush();
        column_ = column;
        open_ = true;
        low_ = {tMinMs, min};
        high_ = {tMaxMs, max};
        return;
    }
    if (min < low_.v) low_ = {tMinMs, min};
    if (max > high_.v) high_ = {tMaxMs, max};
}

void MinMaxDecimator::gap()
{
    flush();
    if (!out_.v.empty() && !std::isnan(out_.v.back())) {
        out_.t.push_back(out_.t.back());
        out_.v.push_back(std::numeric_limits<double>::quiet_NaN());
    }
}

Series MinMaxDecimator::take()
{
    flush();
    Series s = std::move(out_);
    out_ = {};
    column_ = std::numeric_limits<std::int64_t>::min();
    return s;
}

}  // namespace quorel::history
