// The evaluation's figures as people and programs read them: a table per
// configuration, the same as JSON, the flashes found and the warning
// intervals.
#pragma once

#include <string>
#include <vector>

#include "evaluation/evaluation.h"

namespace quorel::evaluation {

// The titles of the figures' columns with their units (the first:
// "Instrument"), and one row's cells (without the name; "-" where
// undefined or, without a reference, not scored).
std::vector<std::string> FigureTitles(int lang);
std::vector<std::string> FigureCells(const alarms::Tally& tally, bool reference);

// The figures as a readable table per configuration (aligned columns,
// units in the header), in `lang`. `reference`: the flashes file, or "none".
std::string FiguresTable(const std::vector<ConfigResult>& results, const std::string& reference, double radiusKm,
                         int lang);
// The same as one JSON object (see docs/evaluation.md, "Output").
std::string FiguresJson(const std::vector<ConfigResult>& results, const std::string& reference, double radiusKm);
// The flashes as CSV: time_utc, identity, step_kv_per_m (signed),
// distance (the class), one a line.
std::string FlashesCsv(const std::vector<alarms::Flash>& flashes);
// One JSON line per warning interval.
std::string IntervalsJsonLines(const std::vector<alarms::WarningInterval>& intervals);

}  // namespace quorel::evaluation
