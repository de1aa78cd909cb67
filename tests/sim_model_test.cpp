// The instrument model answers as the instrument does: reply lengths of the
// whole command set, the clock, the event ring, settings, addresses and the
// WLAN join; and it drives the program's transaction through the fake.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "app/desktop/shell.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/transaction.h"
#include "sim/model/instrument_model.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_responder.h"

namespace {

using sim::InstrumentModel;

std::string Echo(const std::string& command)
{
    return "CMD:" + command + ":OK\r\n";
}

// The payload of a reply, without the echo line and the final line end.
std::string PayloadOf(const std::string& command, const std::string& reply)
{
    const std::string echo = Echo(command);
    EXPECT_EQ(reply.substr(0, echo.size()), echo) << command;
    EXPECT_GE(reply.size(), echo.size() + 2) << command;
    if (reply.size() < echo.size() + 2) {
        return {};
    }
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n") << command;
    return reply.substr(echo.size(), reply.size() - echo.size() - 2);
}

struct LengthCase {
    const char* command;
    int expected;  // whole reply; -1: varying (echo, a non-empty payload, CR LF)
};

// Every command as the program sends it, with the reply length it expects.
constexpr int ECHO_ONLY = 0;  // command length + 9
const LengthCase kCommandSet[] = {
    {"ID", -1},          {"TSS  7", ECHO_ONLY},   {"TSM  5", ECHO_ONLY},
    {"TSH  9", ECHO_ONLY}, {"TSD  3", ECHO_ONLY}, {"TSO  2", ECHO_ONLY},
    {"TSY 2024", ECHO_ONLY}, {"TSW    0", ECHO_ONLY}, {"TIME", 37},
    {"USB", 18},         {"TM", 17},              {"RH", 17},
    {"RV", 16},          {"RS", 16},              {"BV", 16},
    {"BS", 16},          {"YV", 16},              {"YS", 16},
    {"RDN", -1},         {"RTZ", -1},             {"RDST", 16},
    {"WDN NO NAME", ECHO_ONLY}, {"WTZ -5", ECHO_ONLY}, {"WDST 1", ECHO_ONLY},
    {"PNT", 17},         {"REL 0", -1},           {"REL 239", -1},
    {"RST", ECHO_ONLY},  {"NS", -1},              {"WEB", 15},
    {"RID", -1},         {"HST", -1},             {"LIP", -1},
    {"GIP", -1},         {"SUB", -1},             {"DNS", -1},
    {"MAC", 31},         {"RNTP1", -1},           {"RNTP2", -1},
    {"RNTP3", -1},       {"RPIN", -1},            {"WNTP1 ptbtime2.ptb.de", ECHO_ONLY},
    {"WNTP2 NO NAME", ECHO_ONLY}, {"WNTP3 time.example", ECHO_ONLY}, {"WPIN 7351", ECHO_ONLY},
    {"FIX 192.168.1.50.192.168.1.1.255.255.255.0.192.168.1.1", ECHO_ONLY},
    {"SCAN", -1},        {"WID KELMO-LAB", ECHO_ONLY}, {"PW secret", ECHO_ONLY},
    {"PW", ECHO_ONLY},   {"CON", ECHO_ONLY},
};

TEST(SimModel, EveryCommandHasTheReplyLengthTheProgramExpects)
{
    InstrumentModel model;
    for (const LengthCase& c : kCommandSet) {
        const std::string command = c.command;
        const std::string reply = model.Answer(command);
        const std::string echo = Echo(command);
        ASSERT_EQ(reply.substr(0, echo.size()), echo) << command;
        if (c.expected == ECHO_ONLY) {
            EXPECT_EQ(reply.size(), command.size() + 9) << command;
        } else if (c.expected > 0) {
            EXPECT_EQ(reply.size(), static_cast<std::size_t>(c.expected)) << command;
            EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n") << command;
        } else {
            // A varying reply needs payload beyond the echo line to be read.
            EXPECT_GT(reply.size(), echo.size() + 2) << command;
            EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n") << command;
        }
    }
    EXPECT_EQ(std::strlen(InstrumentModel::IDENTITY), 24u);
    EXPECT_EQ(PayloadOf("ID", model.Answer("ID")), InstrumentModel::IDENTITY);
}

TEST(SimModel, UnknownOrMalformedCommandsGetNoEcho)
{
    InstrumentModel model;
    for (const char* command : {"XYZ", "rv", "RV 1", "", "TSS x", "WTZ", "REL", "FIX 1.2.3", "FIX 1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.256"}) {
        EXPECT_EQ(model.Answer(command), "ERR\r\n") << '"' << command << '"';
    }
}

TEST(SimModel, ClockIsSetFieldByFieldAndTicks)
{
    InstrumentModel model;
    // Thursday 29 February 2024, 23:59:58; the month goes out 0-based.
    for (const char* command : {"TSS 58", "TSM 59", "TSH 23", "TSD 29", "TSO  1", "TSY 2024", "TSW    4"}) {
        ASSERT_EQ(model.Answer(command), Echo(command));
    }
    EXPECT_EQ(PayloadOf("TIME", model.Answer("TIME")), "Do 29.02.2024 23:59:58");
    model.AdvanceMs(2000);
    EXPECT_EQ(PayloadOf("TIME", model.Answer("TIME")), "Fr 01.03.2024 00:00:00");
    // Out of range: acknowledged, ignored.
    EXPECT_EQ(model.Answer("TSH 24"), Echo("TSH 24"));
    EXPECT_EQ(PayloadOf("TIME", model.Answer("TIME")).substr(14, 2), "00");
    // End of year.
    for (const char* command : {"TSS 59", "TSM 59", "TSH 23", "TSD 31", "TSO 11", "TSY 2024", "TSW    2"}) {
        model.Answer(command);
    }
    model.AdvanceMs(1000);
    EXPECT_EQ(PayloadOf("TIME", model.Answer("TIME")), "Mi 01.01.2025 00:00:00");
}

// A record keeps its fixed columns: separators at 19, 23, 27, 31, 36,
// three digits at 20, 24, 28, four characters at 32, the rest from 37.
void ExpectRecordLayout(const std::string& record)
{
    ASSERT_GE(record.size(), 38u) << record;
    for (std::size_t separator : {19u, 23u, 27u, 31u, 36u}) {
        EXPECT_EQ(record[separator], ';') << record;
    }
    for (std::size_t number : {20u, 24u, 28u}) {
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(record[number + k]))) << record;
        }
    }
    EXPECT_EQ(record[4], '-');
    EXPECT_EQ(record[10], ' ');
    EXPECT_EQ(record[13], ':');
}

TEST(SimModel, EventRingFillsOverTimeAndIsCleared)
{
    sim::ModelOptions options;
    options.initialRecords = 5;
    options.eventIntervalMs = 1000;
    InstrumentModel model(options);
    EXPECT_EQ(PayloadOf("PNT", model.Answer("PNT")), "005");
    for (int slot = 0; slot < 5; ++slot) {
        ExpectRecordLayout(PayloadOf("REL " + std::to_string(slot), model.Answer("REL " + std::to_string(slot))));
    }
    EXPECT_EQ(PayloadOf("REL 5", model.Answer("REL 5"))[0], '#');

    // A new record carries the instrument's clock.
    for (const char* command : {"TSS  0", "TSM 30", "TSH 12", "TSD 10", "TSO  5", "TSY 2025", "TSW    2"}) {
        model.Answer(command);
    }
    model.AdvanceMs(1000);
    EXPECT_EQ(PayloadOf("PNT", model.Answer("PNT")), "006");
    const std::string newest = PayloadOf("REL 5", model.Answer("REL 5"));
    ExpectRecordLayout(newest);
    EXPECT_EQ(newest.substr(0, 19), "2025-06-10 12:30:01");

    // The pointer wraps after 240 slots.
    model.AdvanceMs(240 * 1000);
    EXPECT_EQ(PayloadOf("PNT", model.Answer("PNT")), "006");
    for (int slot : {0, 6, 239}) {
        ExpectRecordLayout(PayloadOf("REL " + std::to_string(slot), model.Answer("REL " + std::to_string(slot))));
    }

    EXPECT_EQ(model.Answer("RST"), Echo("RST"));
    EXPECT_EQ(PayloadOf("PNT", model.Answer("PNT")), "000");
    for (int slot = 0; slot < sim::RING_SIZE; ++slot) {
        const std::string command = "REL " + std::to_string(slot);
        ASSERT_EQ(PayloadOf(command, model.Answer(command))[0], '#') << slot;
    }
}

// The ring at power-up holds as many records as asked for, from slot 0 on,
// oldest first; the pointer names the next slot to be written (0 when full).
TEST(SimModel, RingStartsWithTheRequestedRecords)
{
    for (int records : {0, 1, 239, 240}) {
        SCOPED_TRACE(records);
        sim::ModelOptions options;
        options.initialRecords = records;
        options.eventIntervalMs = 0;
        InstrumentModel model(options);
        char pointer[8];
        std::snprintf(pointer, sizeof pointer, "%03d", records % sim::RING_SIZE);
        EXPECT_EQ(PayloadOf("PNT", model.Answer("PNT")), pointer);
        std::string previousStamp;
        for (int slot = 0; slot < sim::RING_SIZE; ++slot) {
            const std::string command = "REL " + std::to_string(slot);
            const std::string record = PayloadOf(command, model.Answer(command));
            ASSERT_FALSE(record.empty()) << slot;
            if (slot >= records) {
                ASSERT_EQ(record[0], '#') << slot;
                continue;
            }
            ASSERT_NE(record[0], '#') << slot;
            ExpectRecordLayout(record);
            EXPECT_GE(record.substr(0, 19), previousStamp) << slot;
            previousStamp = record.substr(0, 19);
        }
    }
}

TEST(SimModel, SettingsAndAddressesReadBackWhatWasWritten)
{
    InstrumentModel model;
    const struct {
        const char* write;
        const char* read;
        const char* payload;
    } cases[] = {
        {"WDN NO NAME", "RDN", "NO NAME"},
        {"WDN Hall 3 roof", "RDN", "Hall 3 roof"},
        {"WTZ -5", "RTZ", "-5"},
        {"WDST 0", "RDST", "0"},
        {"WDST 1", "RDST", "1"},
        {"WNTP2 ntp.example.org", "RNTP2", "ntp.example.org"},
        {"WPIN 0042", "RPIN", "0042"},
        {"FIX 10.1.2.3.10.1.2.254.255.255.0.0.8.8.4.4", "LIP", "10.1.2.3"},
        {"FIX 10.1.2.3.10.1.2.254.255.255.0.0.8.8.4.4", "GIP", "10.1.2.254"},
        {"FIX 10.1.2.3.10.1.2.254.255.255.0.0.8.8.4.4", "SUB", "255.255.0.0"},
        {"FIX 10.1.2.3.10.1.2.254.255.255.0.0.8.8.4.4", "DNS", "8.8.4.4"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(model.Answer(c.write), Echo(c.write));
        EXPECT_EQ(PayloadOf(c.read, model.Answer(c.read)), c.payload) << c.write;
    }
    // A refused FIX leaves the addresses alone.
    EXPECT_EQ(model.Answer("FIX 1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"), "ERR\r\n");
    EXPECT_EQ(PayloadOf("LIP", model.Answer("LIP")), "10.1.2.3");
}

TEST(SimModel, ScanListsOpenSecuredHiddenWeakAndStrongNetworks)
{
    InstrumentModel model;
    const std::string payload = model.Answer("SCAN").substr(Echo("SCAN").size());
    bool open = false, secured = false, hidden = false, weak = false, strong = false;
    std::size_t start = 0;
    int lines = 0;
    while (start < payload.size()) {
        const std::size_t end = payload.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = payload.substr(start, end - start);
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
            fields.push_back(line.substr(from, bar - from));
        }
        fields.push_back(line.substr(from));
        ASSERT_EQ(fields.size(), 6u) << line;
        const double level = std::stod(fields[3]);
        std::string security = fields[4];
        for (char& c : security) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        (security.find("open") != std::string::npos ? open : secured) = true;
        hidden = hidden || fields[5].find("hidden") != std::string::npos;
        weak = weak || level < -90;
        strong = strong || level >= -70;
        ++lines;
        start = end + 2;
    }
    EXPECT_GE(lines, 5);
    EXPECT_TRUE(open && secured && hidden && weak && strong);
}

TEST(SimModel, JoinConnectsOnlyWithTheRightPassword)
{
    sim::ModelOptions options;
    options.joinDelayMs = 1500;
    const struct {
        const char* network;
        const char* password;  // nullptr: "PW" alone
        bool joins;
    } cases[] = {
        {"Werkstatt", "spannung42", true},
        {"Werkstatt", "wrong", false},
        {"Werkstatt", nullptr, false},
        {"Guest-Open", nullptr, true},
        {"Nowhere", "x", false},
    };
    for (const auto& c : cases) {
        InstrumentModel model(options);
        const std::string wid = std::string("WID ") + c.network;
        const std::string pw = c.password != nullptr ? std::string("PW ") + c.password : "PW";
        ASSERT_EQ(model.Answer(wid), Echo(wid));
        ASSERT_EQ(model.Answer(pw), Echo(pw));
        ASSERT_EQ(model.Answer("CON"), Echo("CON"));
        // Joining takes a moment, during which the module is not connected.
        const std::string during = PayloadOf("NS", model.Answer("NS"));
        EXPECT_FALSE(during.size() >= 9 && during[0] == 'C' && during[8] == 'D') << during;
        model.AdvanceMs(2000);
        const std::string status = PayloadOf("NS", model.Answer("NS"));
        const bool connected = status.size() >= 9 && status[0] == 'C' && status[8] == 'D';
        EXPECT_EQ(connected, c.joins) << c.network << " " << status;
        EXPECT_EQ(PayloadOf("WEB", model.Answer("WEB")), c.joins ? "1" : "0");
        if (c.joins) {
            EXPECT_EQ(status, std::string("CONNECTED to ") + c.network);
            EXPECT_EQ(PayloadOf("RID", model.Answer("RID")), c.network);
        } else {
            EXPECT_EQ(status, "DISCONNECTED");
        }
        model.AdvanceMs(60000);
        EXPECT_EQ(PayloadOf("NS", model.Answer("NS")), status);
    }
}

TEST(SimModel, TheDriftVariesOverEveryStateWithinItsRanges)
{
    sim::ModelOptions drift;
    drift.course = sim::FieldCourse::Drift;
    InstrumentModel model(drift);
    bool aboveLimit = false, discharge = false;
    int distinct = 0, last = -1;
    for (int second = 0; second < 3 * 3600; ++second) {
        model.AdvanceMs(1000);
        const int r = std::stoi(PayloadOf("RV", model.Answer("RV")));
        const int b = std::stoi(PayloadOf("BV", model.Answer("BV")));
        ASSERT_TRUE(r >= 0 && r <= 450 && b >= 0 && b <= 450) << r << " " << b;
        for (const char* state : {"RS", "BS", "YS"}) {
            const int s = std::stoi(PayloadOf(state, model.Answer(state)));
            ASSERT_TRUE(s >= 0 && s <= 3) << state << " " << s;
        }
        aboveLimit = aboveLimit || r > 395 || b > 395;
        discharge = discharge || std::stoi(PayloadOf("YV", model.Answer("YV"))) > 0;
        distinct += r != last ? 1 : 0;
        last = r;
        ASSERT_EQ(model.Answer("TM").size(), 17u);
        ASSERT_EQ(model.Answer("RH").size(), 17u);
        ASSERT_EQ(model.Answer("USB").size(), 18u);
    }
    EXPECT_TRUE(aboveLimit);
    EXPECT_TRUE(discharge);
    EXPECT_GT(distinct, 100);
}

TEST(SimModel, LinesEndAtCarriageReturnAndIgnoreLineFeeds)
{
    sim::LineAssembler lines;
    std::vector<std::string> got;
    std::string line;
    for (char c : std::string("RV\r\nBV\rWDN a\nb\r")) {
        if (lines.Feed(c, &line)) {
            got.push_back(line);
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"RV", "BV", "WDN ab"}));
    // An overlong line is refused as a whole, and the next one is whole again.
    got.clear();
    for (char c : std::string(sim::MAX_LINE_LENGTH + 10, 'A') + "\rID\r") {
        if (lines.Feed(c, &line)) {
            got.push_back(line);
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"", "ID"}));
}

TEST(SimModel, FaultsBendReplies)
{
    const std::string reply = Echo("RV") + "123\r\n";
    EXPECT_EQ(sim::ApplyFaults({.silent = true}, reply), "");
    EXPECT_EQ(sim::ApplyFaults({.noEcho = true}, reply), "123\r\n");
    EXPECT_EQ(sim::ApplyFaults({.leftover = true}, reply), "\r\n>" + reply);
    EXPECT_EQ(sim::ApplyFaults({.truncate = true}, reply), Echo("RV") + "12");
    EXPECT_GT(sim::ApplyFaults({.oversize = true}, reply).size(), reply.size());
    EXPECT_EQ(sim::ApplyFaults({}, reply), reply);
}

// The model behind the fake instrument, through the program's transaction:
// each fixed-length reply completes on the first query that sees it.
class SimThroughTransaction : public ProgramTest {};

TEST_F(SimThroughTransaction, FixedLengthRepliesSatisfyTheTransaction)
{
    OpenInstrument();
    InstrumentModel model;
    Answer_From_Model(fake, model);
    for (const char* command : {"TIME", "USB", "TM", "RH", "RV", "RS", "BV", "BS", "YV", "YS", "RDST", "PNT", "WEB", "MAC"}) {
        int expected = 0;
        for (const LengthCase& c : kCommandSet) {
            if (std::strcmp(c.command, command) == 0) {
                expected = c.expected;
            }
        }
        const long long start = fake.NowMs();
        Send_Command(expected, replyBuffer, command);
        ASSERT_NE(ftHandle, nullptr) << command;
        EXPECT_LE(fake.NowMs() - start, 10) << command;
    }
    Send_Command(-1, replyBuffer, "ID");
    Cut_Line_End(replyBuffer);
    EXPECT_STREQ(replyBuffer, InstrumentModel::IDENTITY);
    EXPECT_TRUE(popups.empty());
}

}  // namespace
