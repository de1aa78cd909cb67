// UTC times as text from outside (CSV files): ISO 8601 with a 'T' or a
// blank between date and time, an optional fraction of up to nine digits
// (kept to the millisecond) and a closing 'Z'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Milliseconds since 1970-01-01T00:00:00Z; none for anything else, a date
// that does not exist or a year outside 1970..9999.
std::optional<std::int64_t> ParseIsoUtc(std::string_view text);
// 2027-01-01T00:00:00.000Z
std::string IsoUtc(std::int64_t utcMs);
