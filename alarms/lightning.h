// Reference lightning: the flashes file (CSV, header
// `time_utc,latitude,longitude,kind`, kind `cg` for a ground flash or `ic`
// for a cloud flash), and the target area round a site. A pure parser: the
// caller reads the file (bounded) and hands over its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "readings/lightning.h"

namespace quorel::alarms {

struct GeoPoint {
    double latitude = 0;   // degrees north
    double longitude = 0;  // degrees east
};

// The simulator library's site centre: the default target area.
inline constexpr GeoPoint LIBRARY_SITE{48.1, 11.5};

// Great-circle distance in km (haversine, mean Earth radius 6371.0088 km).
double DistanceKm(GeoPoint a, GeoPoint b);

struct ReferenceFlash {
    std::int64_t utcMs = 0;
    GeoPoint at;
    bool ground = true;  // cg; false: ic
};

// A refused line: its number (1 = the header) and why.
struct CsvProblem {
    std::size_t line = 0;
    const LocalText* what = nullptr;
    std::string detail;  // the offending cell, shown
    // "FILE:LINE: why (detail)" in `lang`.
    std::string text(const std::string& file, int lang) const;
};

struct FlashParse {
    std::vector<ReferenceFlash> flashes;  // in file order
    std::optional<CsvProblem> problem;
};

// Most flashes one file may hold.
inline constexpr std::size_t MAX_FLASHES = 5'000'000;

// The whole file's text. Blank lines are skipped; CRLF or LF line ends; a
// cell may be quoted. The first refused line ends the parse.
FlashParse ParseFlashCsv(std::string_view text);

// A lightning-location network's flashes as recorded (CSV, header
// `time_utc,latitude,longitude,kind,received_utc`, kind `ground` or
// `cloud`; received_utc may be empty or its column left out: then the
// flash arrives `latencyMs` after it struck), in file order.
struct NetworkParse {
    std::vector<NetworkFlash> flashes;
    std::optional<CsvProblem> problem;
};
NetworkParse ParseNetworkCsv(std::string_view text, std::int64_t latencyMs = 0);

}  // namespace quorel::alarms
