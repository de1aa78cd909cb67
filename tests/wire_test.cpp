// The wire format as tables of bytes and the values they give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device/wire.h"

namespace {

using namespace std::string_literals;

TEST(Wire, FindPayloadAfterTheEchoWhereverItWasFound)
{
    const struct {
        std::string reply;
        const char* command;
        std::optional<std::string> payload;
    } cases[] = {
        {"CMD:RV:OK\r\n  123\r\n", "RV", "  123\r\n"},
        {"xx\r\nCMD:RV:OK\r\n7\r\n", "RV", "7\r\n"},        // leftover bytes in front
        {"CMD:RV:OK\r\n", "RV", ""},                         // echo only
        {"CMD:RV:OK", "RV", ""},                             // line end cut short
        {"CMD:BV:OK\r\n1\r\n", "RV", std::nullopt},          // the echo of another command
        {"CMD:RV:O", "RV", std::nullopt},                    // echo cut short
        {"", "RV", std::nullopt},
        {"CMD:RV:OK\r\n1\0CMD:RV:OK\r\n2"s, "RV", "1"},      // text ends at a NUL
        {"\0CMD:RV:OK\r\n1"s, "RV", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto start = wire::FindPayload(c.reply, c.command);
        ASSERT_EQ(start.has_value(), c.payload.has_value());
        if (start) {
            EXPECT_EQ(c.reply.substr(*start, c.payload->size()), *c.payload);
        }
    }
}

// A reply read in two parts gives the same payload once both have arrived,
// and none while the echo is still incomplete.
TEST(Wire, ReplySplitAcrossReadsIsFoundOnceWhole)
{
    const std::string reply = "CMD:TIME:OK\r\n2026-12-17 05:10:00\r\n";
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::string first = reply.substr(0, cut);
        const auto early = wire::FindPayload(first, "TIME");
        EXPECT_EQ(early.has_value(), cut >= std::string("CMD:TIME:OK").size());
        const std::string whole = first + reply.substr(cut);
        const auto start = wire::FindPayload(whole, "TIME");
        ASSERT_TRUE(start.has_value());
        EXPECT_EQ(whole.substr(*start), "2026-12-17 05:10:00\r\n");
    }
}

TEST(Wire, IntegersAsTheInstrumentWritesThem)
{
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"123", 123},   {"  -45\r\n", -45}, {"\t+7", 7}, {"0", 0},     {"12abc", 12},
        {"", std::nullopt}, {"-", std::nullopt}, {" x1", std::nullopt}, {"- 1", std::nullopt},
        {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wire::ParseInt(c.text), c.value);
    }
}

TEST(Wire, DecimalsOfTheSlowReadings)
{
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"23.5", 23.5}, {" -4.25\r\n", -4.25}, {"5.", 5.0}, {".5", 0.5}, {"12,5", 12.0},
        {"", std::nullopt}, {"abc", std::nullopt}, {"-.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = wire::ParseDecimal(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
    // However many digits arrive, the value stays finite.
    const auto huge = wire::ParseDecimal(std::string(5000, '9'));
    ASSERT_TRUE(huge.has_value());
    EXPECT_TRUE(std::isfinite(*huge));
}

TEST(Wire, EventRecordColumns)
{
    const std::string full = "2026-12-17 05:10:00 012 000 100 21.5 45.0%";
    const wire::EventRecordFields f = wire::ParseEventRecord(full);
    EXPECT_FALSE(f.empty);
    EXPECT_EQ(f.timeStamp, "2026-12-17 05:10:00");
    EXPECT_EQ(f.numbers[0], "012");
    EXPECT_EQ(f.numbers[1], "000");
    EXPECT_EQ(f.numbers[2], "100");
    EXPECT_EQ(f.value, "21.5");
    EXPECT_EQ(f.humidity, "45.0%");

    // A short record gives empty fields, never bytes from beyond its end.
    const wire::EventRecordFields shortRecord = wire::ParseEventRecord("2026-12-17 05:10:00 01");
    EXPECT_EQ(shortRecord.numbers[0], "01");
    EXPECT_EQ(shortRecord.numbers[1], "");
    EXPECT_EQ(shortRecord.humidity, "");

    EXPECT_TRUE(wire::ParseEventRecord("#").empty);
    EXPECT_TRUE(wire::ParseEventRecord("# empty slot").empty);
    EXPECT_FALSE(wire::ParseEventRecord("").empty);

    // Only the first 127 bytes of a record count.
    const wire::EventRecordFields longRecord = wire::ParseEventRecord(full + std::string(500, 'x'));
    EXPECT_EQ(longRecord.humidity.size(), wire::RECORD_MAX - 37);
}

TEST(Wire, ZeroSuppression)
{
    const std::pair<const char*, const char*> cases[] = {
        {"007", "  7"}, {"000", "  0"}, {"070", " 70"}, {"100", "100"}, {"", ""}, {"0", " "},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(wire::SuppressLeadingZeros(in), out) << in;
}

TEST(Wire, ScanListWithEachNetworksSecurityAsData)
{
    const std::string reply =
        "1|Werkstatt|11|-65|WPA2|visible\r\n"
        "2|Gast|6|-80|OPEN|hidden|extra|more\r\n"
        "3|B\xFCro|1|-91\r\n"  // ended before its security field; Latin-1 name kept
        "4\r\n"
        "|||\r\n";
    const std::vector<wire::ScanNetwork> n = wire::ParseScanList(reply);
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(n[0].name, "Werkstatt");
    EXPECT_TRUE(n[0].secured());
    EXPECT_EQ(n[0].visibility, "visible");
    EXPECT_EQ(n[1].name, "Gast");
    EXPECT_FALSE(n[1].secured());
    EXPECT_EQ(n[1].visibility, "hidden");
    EXPECT_EQ(n[2].name, "B\xFCro");
    EXPECT_EQ(n[2].fields, 4);
    EXPECT_FALSE(n[2].secured());
    EXPECT_EQ(n[3].field1, "4");
    EXPECT_EQ(n[3].fields, 1);
    EXPECT_EQ(n[4].field1, "");

    // A line whose first field never ends is no network; a field keeps at
    // most SCAN_FIELD_MAX bytes.
    EXPECT_TRUE(wire::ParseScanList("no separator at all").empty());
    const auto longName = wire::ParseScanList("1|" + std::string(1000, 'n') + "|\r\n");
    ASSERT_EQ(longName.size(), 1u);
    EXPECT_EQ(longName[0].name.size(), wire::SCAN_FIELD_MAX);
}

TEST(Wire, SignalClassFromDbm)
{
    const std::pair<const char*, int> cases[] = {
        {"-50", 1}, {"-70", 1}, {"-70.9", 1}, {"-71", 2}, {"-77", 2}, {"-78", 3}, {"-90", 3}, {"-91", 4}, {"", 4},
        {"strong", 4},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(wire::SignalClass(text), expected) << text;
}

TEST(Wire, DottedAddressPartsEndedByDotOrCarriageReturn)
{
    const struct {
        const char* text;
        int parts[4];
    } cases[] = {
        {"10.1.2.3\r\n", {10, 1, 2, 3}},
        {"10.1.2.3", {10, 1, 2, 0}},  // the fourth part never ended
        {"10.1.2.3.4\r\n", {10, 1, 2, 3}},
        {"192.168.x.\r\n", {192, 168, 0, 0}},
        {"300.1.2.3\r\n", {300, 1, 2, 3}},  // reported as read, not clamped
        {"", {0, 0, 0, 0}},
        {"12345678901234567890123.1.2.3\r\n", {2147483647, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const wire::DottedAddress address = wire::ParseDottedAddress(c.text);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(address.parts[i], c.parts[i]) << "part " << i + 1;
    }
}

}  // namespace
