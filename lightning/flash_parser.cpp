#include "lightning/flash_parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/geo.h"
#include "base/strings.h"
#include "base/utc_time.h"

namespace quorel::lightning {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerS = 1'000'000'000;

// A whole number of the JSON text as it stood (an integer token, never a
// double on the way), or none.
std::optional<std::int64_t> Whole(const Json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// The time of the flash in ns since 1970, or why not.
std::variant<std::int64_t, Refusal> TimeOf(const Json& value, TimeUnit unit)
{
    if (unit == TimeUnit::Iso) {
        if (!value.is_string()) return Refusal::WrongType;
        const auto ms = ParseIsoUtc(value.get_ref<const std::string&>());
        if (!ms) return Refusal::WrongType;
        return *ms * kNsPerMs;  // years up to 9999 fit
    }
    if (!value.is_number()) return Refusal::WrongType;
    if (unit == TimeUnit::Nanoseconds) {
        // A count of nanoseconds needs all its 19 digits: a double keeps 16.
        const auto ns = Whole(value);
        if (!ns) return value.is_number_float() ? Refusal::WrongType : Refusal::OutOfRange;
        return *ns;
    }
    const std::int64_t scale = unit == TimeUnit::Milliseconds ? kNsPerMs : kNsPerS;
    if (const auto whole = Whole(value)) {
        std::int64_t ns = 0;
        if (__builtin_mul_overflow(*whole, scale, &ns)) return Refusal::OutOfRange;
        return ns;
    }
    const double v = value.get<double>() * static_cast<double>(scale);
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return Refusal::OutOfRange;
    return static_cast<std::int64_t>(std::llround(v));
}

std::optional<double> Degrees(const Json& value)
{
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The value of the kind field as the lists write it: a string as it is, a
// number in its shortest form, true or false.
std::optional<std::string> KindText(const Json& value)
{
    if (value.is_string()) return value.get<std::string>();
    if (const auto whole = Whole(value)) return std::to_string(*whole);
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_float()) {
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        if (ec == std::errc()) return std::string(buffer, end);
    }
    return std::nullopt;
}

bool Listed(const std::vector<std::string>& list, const std::string& text, const Json& value)
{
    for (const std::string& entry : list) {
        if (entry == text) return true;
        // 1 matches 1.0: numbers compare as numbers.
        if (value.is_number() && !entry.empty()) {
            double wanted = 0;
            const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), wanted);
            if (ec == std::errc() && end == entry.data() + entry.size() && wanted == value.get<double>()) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<TimeUnit> TimeUnitOf(std::string_view text)
{
    if (text == "ns") return TimeUnit::Nanoseconds;
    if (text == "ms") return TimeUnit::Milliseconds;
    if (text == "s") return TimeUnit::Seconds;
    if (text == "iso") return TimeUnit::Iso;
    return std::nullopt;
}

const char* TimeUnitName(TimeUnit unit)
{
    switch (unit) {
    case TimeUnit::Nanoseconds: return "ns";
    case TimeUnit::Milliseconds: return "ms";
    case TimeUnit::Seconds: return "s";
    case TimeUnit::Iso: return "iso";
    }
    return "";
}

std::variant<NetworkFlash, Refusal> ParseFlash(std::string_view line, const FeedFormat& format, std::int64_t nowUtcNs)
{
    if (line.size() > kMaxMessageBytes) return Refusal::TooLong;
    // The parser keeps its depth on the heap: a deep nesting cannot
    // exhaust the stack; the length bounds the rest.
    const Json doc = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Refusal::NotJson;
    if (!doc.is_object()) return Refusal::NotObject;

    const auto time = doc.find(format.timeField);
    const auto lat = doc.find(format.latField);
    const auto lon = doc.find(format.lonField);
    if (time == doc.end() || lat == doc.end() || lon == doc.end()) return Refusal::MissingField;

    const auto when = TimeOf(*time, format.timeUnit);
    if (const Refusal* refusal = std::get_if<Refusal>(&when)) return *refusal;
    const auto latitude = Degrees(*lat);
    const auto longitude = Degrees(*lon);
    if (!latitude || !longitude) return Refusal::WrongType;
    if (!(std::fabs(*latitude) <= 90) || !(std::fabs(*longitude) <= 180)) return Refusal::OutOfRange;

    NetworkFlash flash;
    flash.timeUtcNs = std::get<std::int64_t>(when);
    flash.receivedUtcNs = nowUtcNs;
    flash.latitude = *latitude;
    flash.longitude = *longitude;
    // Compared as differences that cannot overflow for any int64 time.
    if (flash.timeUtcNs > nowUtcNs && static_cast<std::uint64_t>(flash.timeUtcNs) - static_cast<std::uint64_t>(nowUtcNs) >
                                          static_cast<std::uint64_t>(kMaxAheadNs))
        return Refusal::Future;
    if (flash.timeUtcNs < nowUtcNs && static_cast<std::uint64_t>(nowUtcNs) - static_cast<std::uint64_t>(flash.timeUtcNs) >
                                          static_cast<std::uint64_t>(kMaxAgeNs))
        return Refusal::TooOld;
    if (format.centre &&
        GreatCircleKm((*format.centre)[0], (*format.centre)[1], flash.latitude, flash.longitude) > format.coverageKm)
        return Refusal::BeyondCoverage;

    if (!format.kindField.empty()) {
        const auto kind = doc.find(format.kindField);
        if (kind != doc.end()) {
            if (const auto text = KindText(*kind)) {
                if (Listed(format.groundValues, *text, *kind)) flash.kind = NetworkFlashKind::Ground;
                else if (Listed(format.cloudValues, *text, *kind)) flash.kind = NetworkFlashKind::Cloud;
            }
        }
    }
    return flash;
}

}  // namespace quorel::lightning
