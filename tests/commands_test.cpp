// Building instrument commands: wire form, expected reply length, refusals.
#include <gtest/gtest.h>

#include <string>

#include "device/commands.h"

namespace {

TEST(MakeCommand, FormatsTheWireFormAndItsExpectedLength)
{
    const struct {
        const CommandSpec& entry;
        int value;
        const char* text;
        int expectedLength;
    } cases[] = {
        {cmd::TSS, 7, "TSS  7", 15},   {cmd::TSM, 5, "TSM  5", 15},   {cmd::TSH, 9, "TSH  9", 15},
        {cmd::TSD, 3, "TSD  3", 15},   {cmd::TSO, 2, "TSO  2", 15},   {cmd::TSY, 2024, "TSY 2024", 17},
        {cmd::TSW, 0, "TSW    0", 17}, {cmd::TSW, 3, "TSW    3", 17}, {cmd::WTZ, -5, "WTZ -5", 15},
        {cmd::WDST, 1, "WDST 1", 15},  {cmd::REL, 239, "REL 239", -1},
    };
    for (const auto& c : cases) {
        Command command;
        ASSERT_EQ(MakeCommand(command, c.entry, c.value), BuildResult::Ok) << c.text;
        EXPECT_STREQ(command.text, c.text);
        EXPECT_EQ(command.expectedLength, c.expectedLength) << c.text;
    }
}

TEST(MakeCommand, CommandsWithoutArgumentTakeTheirTableLength)
{
    const struct {
        const CommandSpec& entry;
        int expectedLength;
    } cases[] = {{cmd::RV, 16}, {cmd::TIME, 37}, {cmd::USB, 18}, {cmd::TM, 17}, {cmd::RDST, 16}, {cmd::PNT, 17},
                 {cmd::WEB, 15}, {cmd::MAC, 31}, {cmd::RST, 12},  {cmd::PW_EMPTY, 11}, {cmd::CON, 12},
                 {cmd::ID, -1}, {cmd::SCAN, -1}};
    for (const auto& c : cases) {
        Command command;
        ASSERT_EQ(MakeCommand(command, c.entry), BuildResult::Ok);
        EXPECT_STREQ(command.text, c.entry.format);
        EXPECT_EQ(command.expectedLength, c.expectedLength) << c.entry.format;
    }
}

TEST(MakeCommand, TextArgumentsAreBoundedByTheirCommandBuffers)
{
    const struct {
        const CommandSpec& entry;
        std::size_t longestArgument;
    } cases[] = {{cmd::WDN, 43}, {cmd::WNTP1, 41}, {cmd::WNTP3, 41}, {cmd::WPIN, 26}};
    for (const auto& c : cases) {
        Command command;
        const std::string fits(c.longestArgument, 'n');
        ASSERT_EQ(MakeCommand(command, c.entry, fits.c_str()), BuildResult::Ok) << c.entry.format;
        EXPECT_EQ(command.expectedLength, static_cast<int>(std::string(command.text).size()) + 9);
        const std::string overlong(c.longestArgument + 1, 'n');
        EXPECT_EQ(MakeCommand(command, c.entry, overlong.c_str()), BuildResult::TooLong) << c.entry.format;
        EXPECT_STREQ(command.text, "");
    }
}

TEST(MakeCommand, ControlCharactersInTextArgumentsAreRefused)
{
    // A CR would end the command early and the rest would run as a second one.
    for (const char* text : {"name\rRST", "a\nb", "tab\there", "bell\a", "del\x7f"}) {
        Command command;
        EXPECT_EQ(MakeCommand(command, cmd::WDN, text), BuildResult::ControlCharacter) << text;
        EXPECT_STREQ(command.text, "");
    }
    Command command;
    EXPECT_EQ(MakeCommand(command, cmd::WID, "Café Wi-Fi 5G"), BuildResult::Ok);
    EXPECT_STREQ(command.text, "WID Café Wi-Fi 5G");
}

TEST(MakeCommand, StaticIpCarriesSixteenOctets)
{
    const int octets[16] = {192, 168, 1, 50, 192, 168, 1, 1, 255, 255, 255, 0, 192, 168, 1, 1};
    Command command;
    ASSERT_EQ(MakeFixCommand(command, octets), BuildResult::Ok);
    EXPECT_STREQ(command.text, "FIX 192.168.1.50.192.168.1.1.255.255.255.0.192.168.1.1");
    EXPECT_EQ(command.expectedLength, 63);
}

TEST(ParseInstrumentInt, ReadsOptionallySignedDecimalsAfterBlanks)
{
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"395", true, 395}, {"  -5", true, -5}, {"+7x", true, 7}, {"007", true, 7},
                 {"", false, 0},     {"x12", false, 0},  {"-", false, 0},  {"99999999999", true, 2147483647},
                 {"-99999999999", true, -2147483647 - 1}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(ParseInstrumentInt(c.text, &value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
