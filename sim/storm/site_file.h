// A site of simulated instruments: a text file with one instrument a line,
// "name latitude longitude" (decimal degrees, blanks between), '#' starting
// a comment, blank lines ignored. Outside input: bounded and checked, a
// refusal names the line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/storm/thunderstorm.h"

namespace sim::storm {

inline constexpr std::size_t kMaxSiteBytes = 64 * 1024;
inline constexpr std::size_t kMaxSiteInstruments = 32;
inline constexpr std::size_t kMaxSiteName = 64;  // letters, digits, '.', '_', '-'

struct SiteInstrument {
    std::string name;
    GeoPoint at;
};

// Parses a site file's text. False with `error` naming the line (1-based)
// and what was wrong; `instruments` is filled only on success.
bool ParseSite(const std::string& text, std::vector<SiteInstrument>* instruments, std::string* error);
// Reads and parses the file at `path` (at most kMaxSiteBytes).
bool ReadSite(const std::string& path, std::vector<SiteInstrument>* instruments, std::string* error);
// The mean position of the instruments.
GeoPoint SiteCentre(const std::vector<SiteInstrument>& instruments);

}  // namespace sim::storm
