// One message of a lightning-location network: a JSON object a line (an
// MQTT message, a line of an adapter's output or of a replayed file), read
// into a flash with its place and time. Pure: no Qt, no clock (the time is
// handed in), no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "readings/lightning.h"

namespace quorel::lightning {

enum class TimeUnit { Nanoseconds, Milliseconds, Seconds, Iso };

// How the network writes its flashes, and which of them the feed keeps.
struct FeedFormat {
    std::string timeField = "time";
    TimeUnit timeUnit = TimeUnit::Nanoseconds;
    std::string latField = "lat";
    std::string lonField = "lon";
    std::string kindField;                  // empty: the kind is unknown
    std::vector<std::string> groundValues;  // values of kindField meaning a ground flash
    std::vector<std::string> cloudValues;   // ... a cloud flash
    // The station's or site's position; none: every flash is kept.
    std::optional<std::array<double, 2>> centre;  // latitude, longitude in degrees
    double coverageKm = 100;
};

// Why a message gave no flash.
enum class Refusal {
    TooLong,         // longer than kMaxMessageBytes
    NotJson,
    NotObject,       // JSON, but not an object
    MissingField,    // no time, latitude or longitude
    WrongType,       // a field of the wrong type (a time not in the unit's form)
    OutOfRange,      // latitude beyond ±90, longitude beyond ±180, a time beyond the clock's range
    Future,          // more than kMaxAheadNs after the host's time
    TooOld,          // more than kMaxAgeNs before it
    BeyondCoverage,  // farther than coverageKm from the centre
};
inline constexpr std::size_t kRefusalCount = 9;

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::int64_t kMaxAheadNs = 60'000'000'000;       // 60 s
inline constexpr std::int64_t kMaxAgeNs = 30 * 60'000'000'000LL;  // 30 min

// The flash (receivedUtcNs = nowUtcNs), or why there is none.
std::variant<NetworkFlash, Refusal> ParseFlash(std::string_view line, const FeedFormat& format, std::int64_t nowUtcNs);

// "ns", "ms", "s", "iso".
std::optional<TimeUnit> TimeUnitOf(std::string_view text);
const char* TimeUnitName(TimeUnit unit);

}  // namespace quorel::lightning
