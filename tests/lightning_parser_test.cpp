// The network's messages read into flashes: every unit of time (the
// nanoseconds exactly), the kinds, and every cause of refusal.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "lightning/flash_parser.h"

using namespace quorel;
using namespace quorel::lightning;

namespace {

constexpr std::int64_t kNowNs = 1797566400'000'000'000;  // 2026-12-18T04:00:00Z

FeedFormat Format(TimeUnit unit = TimeUnit::Nanoseconds)
{
    FeedFormat f;
    f.timeUnit = unit;
    return f;
}

struct Accepted {
    const char* name;
    std::string line;
    FeedFormat format;
    std::int64_t timeNs;
    std::int64_t toleranceNs;  // 0: exactly
};

TEST(LightningParser, ReadsEveryUnitOfTime)
{
    FeedFormat seconds = Format(TimeUnit::Seconds);
    seconds.timeField = "t";
    const Accepted cases[] = {
        // The community relay's message as it comes: 19 digits, exactly.
        {"ns exact", R"({"time":1797566400123456789,"lat":48.1,"lon":11.5,"alt":0,"pol":0,"delay":3.1})", Format(),
         1797566400123456789, 0},
        {"ns one past a double's step", R"({"time":1797566400000000001,"lat":48.1,"lon":11.5})", Format(),
         1797566400000000001, 0},
        {"ms whole", R"({"time":1797566400123,"lat":48.1,"lon":11.5})", Format(TimeUnit::Milliseconds),
         1797566400123000000, 0},
        {"ms fraction", R"({"time":1797566400123.5,"lat":48.1,"lon":11.5})", Format(TimeUnit::Milliseconds),
         1797566400123500000, 1000},
        {"s whole, own field", R"({"t":1797566399,"lat":48.1,"lon":11.5})", seconds, 1797566399000000000, 0},
        {"s fraction", R"({"t":1797566399.25,"lat":48.1,"lon":11.5})", seconds, 1797566399250000000, 1000},
        {"iso", R"({"time":"2026-12-18T03:59:58.125Z","lat":48.1,"lon":11.5})", Format(TimeUnit::Iso),
         1797566398125000000, 0},
        {"59 s ahead is kept", R"({"time":1797566459000000000,"lat":48.1,"lon":11.5})", Format(),
         1797566459000000000, 0},
        {"integer degrees", R"({"time":1797566400000000000,"lat":-90,"lon":180})", Format(), 1797566400000000000, 0},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseFlash(c.line, c.format, kNowNs);
        ASSERT_TRUE(std::holds_alternative<NetworkFlash>(parsed)) << static_cast<int>(std::get<Refusal>(parsed));
        const NetworkFlash& f = std::get<NetworkFlash>(parsed);
        if (c.toleranceNs == 0) EXPECT_EQ(f.timeUtcNs, c.timeNs);
        else EXPECT_NEAR(static_cast<double>(f.timeUtcNs - c.timeNs), 0.0, static_cast<double>(c.toleranceNs));
        EXPECT_EQ(f.receivedUtcNs, kNowNs);
        EXPECT_EQ(f.kind, NetworkFlashKind::Unknown);
    }
    const auto f = std::get<NetworkFlash>(ParseFlash(cases[0].line, cases[0].format, kNowNs));
    EXPECT_DOUBLE_EQ(f.latitude, 48.1);
    EXPECT_DOUBLE_EQ(f.longitude, 11.5);
}

TEST(LightningParser, KindsFromStringAndNumberValues)
{
    FeedFormat f;
    f.kindField = "type";
    f.groundValues = {"0", "cg"};
    f.cloudValues = {"1", "ic"};
    const std::string head = R"({"time":1797566400000000000,"lat":48.1,"lon":11.5)";
    const std::pair<std::string, NetworkFlashKind> cases[] = {
        {R"(,"type":0})", NetworkFlashKind::Ground},   {R"(,"type":"cg"})", NetworkFlashKind::Ground},
        {R"(,"type":1})", NetworkFlashKind::Cloud},    {R"(,"type":1.0})", NetworkFlashKind::Cloud},
        {R"(,"type":"ic"})", NetworkFlashKind::Cloud}, {R"(,"type":"1"})", NetworkFlashKind::Cloud},
        {R"(,"type":2})", NetworkFlashKind::Unknown},  {R"(,"type":"CG"})", NetworkFlashKind::Unknown},
        {R"(,"type":null})", NetworkFlashKind::Unknown}, {"}", NetworkFlashKind::Unknown},
    };
    for (const auto& [tail, kind] : cases) {
        SCOPED_TRACE(tail);
        const auto parsed = ParseFlash(head + tail, f, kNowNs);
        ASSERT_TRUE(std::holds_alternative<NetworkFlash>(parsed));
        EXPECT_EQ(std::get<NetworkFlash>(parsed).kind, kind);
    }
}

TEST(LightningParser, RefusesWithItsCause)
{
    FeedFormat covered;
    covered.centre = {{48.1, 11.5}};
    covered.coverageKm = 100;
    const std::string padding(kMaxMessageBytes, ' ');
    const struct {
        const char* name;
        std::string line;
        FeedFormat format;
        Refusal cause;
    } cases[] = {
        {"not JSON", "lat=48.1 lon=11.5", Format(), Refusal::NotJson},
        {"cut short", R"({"time":1797566400000000000,"lat":48.1)", Format(), Refusal::NotJson},
        {"empty", "", Format(), Refusal::NotJson},
        {"deep nesting", std::string(30000, '[') + std::string(30000, ']'), Format(), Refusal::NotObject},
        {"unclosed nesting", std::string(60000, '['), Format(), Refusal::NotJson},
        {"an array", R"([1797566400000000000,48.1,11.5])", Format(), Refusal::NotObject},
        {"a number", "42", Format(), Refusal::NotObject},
        {"no lat", R"({"time":1797566400000000000,"lon":11.5})", Format(), Refusal::MissingField},
        {"no time", R"({"lat":48.1,"lon":11.5})", Format(), Refusal::MissingField},
        {"lat a string", R"({"time":1797566400000000000,"lat":"48.1","lon":11.5})", Format(), Refusal::WrongType},
        {"ns as a double", R"({"time":1.7975664001234568e18,"lat":48.1,"lon":11.5})", Format(), Refusal::WrongType},
        {"ns as a string", R"({"time":"1797566400123456789","lat":48.1,"lon":11.5})", Format(), Refusal::WrongType},
        {"iso not a time", R"({"time":"yesterday","lat":48.1,"lon":11.5})", Format(TimeUnit::Iso), Refusal::WrongType},
        {"iso a number", R"({"time":1797566400,"lat":48.1,"lon":11.5})", Format(TimeUnit::Iso), Refusal::WrongType},
        {"ns past int64", R"({"time":18446744073709551615,"lat":48.1,"lon":11.5})", Format(), Refusal::OutOfRange},
        {"ms overflowing", R"({"time":9223372036854775807,"lat":48.1,"lon":11.5})", Format(TimeUnit::Milliseconds),
         Refusal::OutOfRange},
        {"lat 90.5", R"({"time":1797566400000000000,"lat":90.5,"lon":11.5})", Format(), Refusal::OutOfRange},
        {"lon -180.5", R"({"time":1797566400000000000,"lat":48.1,"lon":-180.5})", Format(), Refusal::OutOfRange},
        {"61 s ahead", R"({"time":1797566461000000000,"lat":48.1,"lon":11.5})", Format(), Refusal::Future},
        {"far ahead", R"({"time":9223372036854775807,"lat":48.1,"lon":11.5})", Format(), Refusal::Future},
        {"30 min 1 s old", R"({"time":1797564599000000000,"lat":48.1,"lon":11.5})", Format(), Refusal::TooOld},
        {"before 1970", R"({"time":-9223372036854775807,"lat":48.1,"lon":11.5})", Format(), Refusal::TooOld},
        {"111 km away", R"({"time":1797566400000000000,"lat":49.1,"lon":11.5})", covered, Refusal::BeyondCoverage},
        {"overlong", R"({"time":1797566400000000000,"lat":48.1,"lon":11.5})" + padding, Format(), Refusal::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseFlash(c.line, c.format, kNowNs);
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
        EXPECT_EQ(std::get<Refusal>(parsed), c.cause);
    }
    // Within the coverage, and at the length's bound, the flash is kept.
    EXPECT_TRUE(std::holds_alternative<NetworkFlash>(
        ParseFlash(R"({"time":1797566400000000000,"lat":48.9,"lon":11.5})", covered, kNowNs)));
    std::string atBound = R"({"time":1797566400000000000,"lat":48.1,"lon":11.5})";
    atBound += std::string(kMaxMessageBytes - atBound.size(), ' ');
    EXPECT_TRUE(std::holds_alternative<NetworkFlash>(ParseFlash(atBound, Format(), kNowNs)));
}

}  // namespace
