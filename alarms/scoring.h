// Scores warning intervals against reference lightning in the terms of
// IEC 62793: a target area round a site, episodes of ground flashes in it,
// and for each warning whether lightning came while it was on.
//
// - An episode: ground flashes in the area with no gap over 30 min.
// - Warned: the episode's first flash came while a warning was on
//   (start <= t <= end); its lead time is that flash minus the warning's start.
// - POD: warned episodes / episodes. FAR: warnings without a flash in the
//   area while on / warnings.
// - Time to clear: a warning's end minus its last flash in the area.
// - Unsafe clear: a warning after whose end a flash struck the area within
//   30 min with no warning on (counted once per warning).
//
// Pure logic on numbers: the caller picks the flashes (in the area, within
// the time the readings cover) and the warnings (merged, level 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alarms/warning_rule.h"

namespace quorel::alarms {

inline constexpr std::int64_t EPISODE_GAP_MS = 30 * 60'000;
inline constexpr std::int64_t UNSAFE_CLEAR_MS = 30 * 60'000;

struct Span {
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
};

// What is summed over instruments and what is pooled; Figures() derives the
// ratios and percentiles.
struct Tally {
    int episodes = 0;
    int warned = 0;
    int warnings = 0;
    int falseWarnings = 0;
    int unsafeClears = 0;
    std::vector<double> leadMinutes;   // one per warned episode
    std::vector<double> clearMinutes;  // one per warning with a flash
    double warningHours = 0;
    double coveredDays = 0;

    void add(const Tally& other);
};

struct Figures {
    int episodes = 0;
    int warned = 0;
    std::optional<double> pod;  // 0..1; none without an episode
    int warnings = 0;
    std::optional<double> far;  // 0..1; none without a warning
    std::optional<double> leadMedianMin, leadP10Min, clearMedianMin;
    int unsafeClears = 0;
    std::optional<double> warningHoursPerDay;  // none without covered time
};

// The union of `spans` (merged where they overlap or touch), in time order.
std::vector<Span> MergeSpans(std::vector<Span> spans);
// The union of `intervals` of at least `level`, in time order.
std::vector<Span> MergeWarnings(const std::vector<WarningInterval>& intervals, int level = 2);

// `flashUtcMs`: the ground flashes in the area, in any order. `covered`:
// the time the readings cover (for the warning hours per day).
Tally Score(const std::vector<Span>& warnings, std::vector<std::int64_t> flashUtcMs,
            const std::vector<Span>& covered);

Figures FiguresOf(const Tally& tally);

// The q-quantile (0..1) by linear interpolation between the closest ranks;
// none for no values.
std::optional<double> Quantile(std::vector<double> values, double q);

}  // namespace quorel::alarms
