// A library of storms with known lightning, written without a
// pseudo-terminal and faster than real time: per storm the readings of every
// instrument (a history database in the program's documented schema, or the
// trend's CSV export), and for the whole library the flashes (the truth),
// the flashes as a lightning-location network delivers them (network.csv)
// and a description of each storm.
//
// Storm n (1-based) starts its readings at 2027-01-01T00:00:00Z + (n - 1)
// days: 60 min of fair weather, then the cell grows; the readings end 60 min
// after the last flash or the end of the storm's field excursion. Storm n's
// own seed is drawn from the library's seed and n, so storm n is the same
// whatever the library's size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/storm/network.h"
#include "sim/storm/site_file.h"
#include "sim/storm/thunderstorm.h"

namespace sim::storm {

inline constexpr std::int64_t kLibraryStartUtcMs = 1798761600000LL;  // 2027-01-01T00:00:00Z
inline constexpr GeoPoint kLibrarySiteCentre{48.1, 11.5};              // without a site file
inline constexpr int kMaxLibraryStorms = 9999;
inline constexpr double kFairWeatherBeforeS = 3600;
inline constexpr double kQuietAfterS = 3600;
inline constexpr int kReadingsPerSecond = 15;

enum class LibraryFormat { Sqlite, Csv };

struct LibraryOptions {
    int count = 1;
    std::uint64_t seed = 1;
    std::string outDir;
    LibraryFormat format = LibraryFormat::Sqlite;
    ModelKind model = ModelKind::Standard;
    std::vector<SiteInstrument> site;  // empty: one instrument at kLibrarySiteCentre
    // network.csv: what this lightning-location network makes of the
    // flashes, for the site (or kLibrarySiteCentre) like flashes.csv.
    NetworkGrade network = NetworkGrade::National;
};

// What storms.csv says of one storm.
struct StormSummary {
    int number = 0;
    ModelKind model = ModelKind::Standard;
    StormKind kind = StormKind::Thunderstorm;
    double missKm = 0, speedKmh = 0, headingDeg = 0, peakChargeC = 0;
    int cells = 0, flashes = 0, cg = 0, cgWithin10Km = 0;
    std::int64_t startUtcMs = 0, endUtcMs = 0;
    std::int64_t firstFlashUtcMs = -1, lastFlashUtcMs = -1;  // -1: none
    std::int64_t readings = 0;  // per instrument
};

// The plan of storm `number` of a library (seeded from `seed` and `number`).
StormPlan LibraryStormPlan(std::uint64_t seed, int number, ModelKind model);

// 2027-01-15T08:00:00.123Z
std::string IsoUtc(std::int64_t utcMs);
// `value` with `decimals` digits after the point ("48.10000").
std::string Fixed(double value, int decimals);
// The flashes file's header and one line for `flash`, its storm time
// turned into UTC by `zeroUtcMs` (the UTC time of storm time 0).
std::string FlashesHeader();
std::string FlashLine(const Flash& flash, GeoPoint centre, std::int64_t zeroUtcMs);

// Writes the library into options.outDir (created if missing). Calls
// `onStorm` after each storm. False with `error` set on failure.
bool WriteLibrary(const LibraryOptions& options, const std::function<void(const StormSummary&)>& onStorm,
                  std::string* error);

}  // namespace sim::storm
