#include "alarms/scoring.h"

#include <algorithm>
#include <cmath>

namespace quorel::alarms {

namespace {

constexpr double MS_PER_MINUTE = 60'000.0;

// The warning on at `t`, if any (warnings merged, in time order).
const Span* CoveringWarning(const std::vector<Span>& warnings, std::int64_t t)
{
    auto it = std::upper_bound(warnings.begin(), warnings.end(), t,
                               [](std::int64_t v, const Span& s) { return v < s.startUtcMs; });
    if (it == warnings.begin()) return nullptr;
    --it;
    return t <= it->endUtcMs ? &*it : nullptr;
}

}  // namespace

void Tally::add(const Tally& other)
{
    episodes += other.episodes;
    warned += other.warned;
    warnings += other.warnings;
    falseWarnings += other.falseWarnings;
    unsafeClears += other.unsafeClears;
    leadMinutes.insert(leadMinutes.end(), other.leadMinutes.begin(), other.leadMinutes.end());
    clearMinutes.insert(clearMinutes.end(), other.clearMinutes.begin(), other.clearMinutes.end());
    warningHours += other.warningHours;
    coveredDays += other.coveredDays;
}

std::vector<Span> MergeWarnings(const std::vector<WarningInterval>& intervals, int level)
{
    std::vector<Span> spans;
    for (const WarningInterval& w : intervals) {
        if (w.level >= level) spans.push_back({w.startUtcMs, std::max(w.startUtcMs, w.endUtcMs)});
    }
    return MergeSpans(std::move(spans));
}

std::vector<Span> MergeSpans(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.startUtcMs < b.startUtcMs; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.startUtcMs <= merged.back().endUtcMs)
            merged.back().endUtcMs = std::max(merged.back().endUtcMs, s.endUtcMs);
        else
            merged.push_back(s);
    }
    return merged;
}

Tally Score(const std::vector<Span>& warnings, std::vector<std::int64_t> flashes, const std::vector<Span>& covered)
{
    Tally tally;
    std::sort(flashes.begin(), flashes.end());

    // Episodes: the first flash, and every one after a gap over 30 min.
    for (std::size_t i = 0; i < flashes.size(); ++i) {
        if (i > 0 && flashes[i] - flashes[i - 1] <= EPISODE_GAP_MS) continue;
        ++tally.episodes;
        if (const Span* w = CoveringWarning(warnings, flashes[i])) {
            ++tally.warned;
            tally.leadMinutes.push_back(static_cast<double>(flashes[i] - w->startUtcMs) / MS_PER_MINUTE);
        }
    }

    for (const Span& w : warnings) {
        ++tally.warnings;
        tally.warningHours += static_cast<double>(w.endUtcMs - w.startUtcMs) / 3'600'000.0;
        // The last flash at or before the warning's end, and whether it lies inside.
        auto after = std::upper_bound(flashes.begin(), flashes.end(), w.endUtcMs);
        if (after != flashes.begin() && *std::prev(after) >= w.startUtcMs) {
            tally.clearMinutes.push_back(static_cast<double>(w.endUtcMs - *std::prev(after)) / MS_PER_MINUTE);
        } else {
            ++tally.falseWarnings;
        }
        for (auto f = after; f != flashes.end() && *f <= w.endUtcMs + UNSAFE_CLEAR_MS; ++f) {
            if (CoveringWarning(warnings, *f) == nullptr) {
                ++tally.unsafeClears;
                break;
            }
        }
    }

    for (const Span& c : covered) tally.coveredDays += static_cast<double>(c.endUtcMs - c.startUtcMs) / 86'400'000.0;
    return tally;
}

std::optional<double> Quantile(std::vector<double> values, double q)
{
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double pos = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (values[hi] - values[lo]) * (pos - static_cast<double>(lo));
}

Figures FiguresOf(const Tally& t)
{
    Figures f;
    f.episodes = t.episodes;
    f.warned = t.warned;
    if (t.episodes > 0) f.pod = static_cast<double>(t.warned) / t.episodes;
    f.warnings = t.warnings;
    if (t.warnings > 0) f.far = static_cast<double>(t.falseWarnings) / t.warnings;
    f.leadMedianMin = Quantile(t.leadMinutes, 0.5);
    f.leadP10Min = Quantile(t.leadMinutes, 0.1);
    f.clearMedianMin = Quantile(t.clearMinutes, 0.5);
    f.unsafeClears = t.unsafeClears;
    if (t.coveredDays > 0) f.warningHoursPerDay = t.warningHours / t.coveredDays;
    return f;
}

}  // namespace quorel::alarms
