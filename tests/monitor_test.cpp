// The poll step, the device settings and the event log, on the fake
// instrument's virtual clock with the real panels.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QSpinBox>
#include <QTest>

#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "app/desktop/shell.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/port.h"
#include "monitor/monitor.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"
#include "ui/qt_access.h"
#include "ui/toolkit.h"

namespace {

constexpr int RING = 240;

// The time stamp of record `slot`, 19 characters.
std::string Stamp(int slot)
{
    char text[32];
    std::snprintf(text, sizeof text, "2024-05-01 %02d:%02d:%02d", slot / 60, slot % 60, slot % 7);
    return text;
}

// A complete record with ';' as separator (any character must do).
std::string Record(int slot, const char* a = "001", const char* b = "002", const char* c = "003")
{
    return Stamp(slot) + ";" + a + ";" + b + ";" + c + ";" + "21.5" + ";" + "47.0";
}

// A small instrument: fixed payloads per command, an event-log ring, and
// commands it answers without their echo (a broken line).
struct Instrument {
    std::map<std::string, std::string> payloads{
        {"RDN", "Field Mill 7"}, {"RTZ", "1"},    {"RDST", "1"},   {"USB", "5.01"}, {"TM", "23.4"},
        {"RH", "45.6"},          {"TIME", "01.05.2024 12:34:56 MO"}, {"RV", "123"},   {"RS", "001"},
        {"BV", "045"},           {"BS", "002"},   {"YV", "007"},   {"YS", "000"},   {"PNT", "000"}};
    std::vector<std::string> ring = std::vector<std::string>(RING);  // "" is an empty slot
    std::set<std::string> noEcho;
    int recordsAskedWithoutWaitCursor = 0;

    std::string Answer(const std::string& command)
    {
        if (noEcho.count(command) != 0) return "ERR\r\n";
        if (command.rfind("REL ", 0) == 0) {
            if (QGuiApplication::overrideCursor() == nullptr) ++recordsAskedWithoutWaitCursor;
            const int slot = std::atoi(command.c_str() + 4);
            const bool filled = slot >= 0 && slot < RING && !ring[slot].empty();
            return InstrumentReply(command, filled ? ring[slot] : "#");
        }
        const auto found = payloads.find(command);
        if (found == payloads.end()) return InstrumentReply(command);  // a write: the echo alone
        return "CMD:" + command + ":OK\r\n" + found->second + "\r\n";
    }
    void FillRing(int count)
    {
        for (int slot = 0; slot < RING; ++slot) ring[slot] = slot < count ? Record(slot) : "";
    }
};

class MonitorTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        StartProgram();
        fake.responder = [this](const std::string& command) { return instrument.Answer(command); };
        OpenInstrument();
    }

    double Double(int control)
    {
        double value = -1.0;
        EXPECT_EQ(GetCtrlVal(mainPanel, control, &value), 0);
        return value;
    }
    int Int(int control)
    {
        int value = -1;
        EXPECT_EQ(GetCtrlVal(mainPanel, control, &value), 0);
        return value;
    }
    std::string Text(int control)
    {
        char text[256] = "?";
        EXPECT_EQ(GetCtrlVal(mainPanel, control, text, sizeof text), 0);
        return text;
    }
    bool Dimmed(int control)
    {
        int dimmed = -1;
        EXPECT_EQ(GetCtrlAttribute(mainPanel, control, ATTR_DIMMED, &dimmed), 0);
        return dimmed == 1;
    }
    bool NoValue(int control)
    {
        int noValue = -1;
        EXPECT_EQ(GetCtrlAttribute(mainPanel, control, ATTR_NO_VALUE, &noValue), 0);
        return noValue == 1;
    }
    int Rows()
    {
        int rows = -1;
        EXPECT_EQ(GetNumTableRows(mainPanel, MAIN_EVENT_TABLE, &rows), 0);
        return rows;
    }
    std::string Cell(int column, int row)
    {
        char text[256] = "?";
        EXPECT_EQ(GetTableCellVal(mainPanel, MAIN_EVENT_TABLE, MakePoint(column, row), text, sizeof text), 0);
        return text;
    }
    int Background(int column, int row)
    {
        int colour = -1;
        EXPECT_EQ(GetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, MakePoint(column, row), ATTR_TEXT_BGCOLOR,
                                        &colour),
                  0);
        return colour;
    }
    int Count(const std::string& command) const
    {
        int count = 0;
        for (const std::string& sent : fake.commands) count += sent == command ? 1 : 0;
        return count;
    }
    int CountPrefix(const std::string& prefix) const
    {
        int count = 0;
        for (const std::string& sent : fake.commands) count += sent.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Every value control as closing the instrument leaves it.
    void ExpectClosedLook()
    {
        for (int control : {MAIN_DEVICE_ID, MAIN_USB_VOLTAGE, MAIN_TEMPERATURE, MAIN_HUMIDITY, MAIN_DEVICE_NAME,
                            MAIN_DATE_TIME})
            EXPECT_EQ(Text(control), "") << "control " << control;
        for (int control : {MAIN_FIELD_R, MAIN_FIELD_B, MAIN_DISCHARGE}) {
            EXPECT_EQ(Double(control), 0.0) << "control " << control;
            EXPECT_FALSE(Dimmed(control)) << "control " << control;
            EXPECT_FALSE(NoValue(control)) << "control " << control;
        }
        for (int control : {MAIN_FIELD_R_STATE, MAIN_FIELD_B_STATE, MAIN_DISCHARGE_STATE, MAIN_TIME_ZONE,
                            MAIN_SUMMER_TIME}) {
            EXPECT_EQ(Int(control), 0) << "control " << control;
            EXPECT_FALSE(Dimmed(control)) << "control " << control;
        }
        for (int control : {MAIN_FIELD_R_STATE, MAIN_FIELD_B_STATE, MAIN_DISCHARGE_STATE, MAIN_TIME_ZONE})
            EXPECT_FALSE(NoValue(control)) << "control " << control;
        EXPECT_EQ(Rows(), 0);
    }

    Instrument instrument;
};

const std::vector<std::string> firstStep{"RDN", "RTZ", "RDST", "USB", "TM", "RH", "TIME", "RV",
                                         "RS",  "BV",  "BS",   "YV",  "YS", "PNT", "REL 239"};

// ---- the poll schedule --------------------------------------------------------

TEST_F(MonitorTest, FirstStepReadsEverythingInOrderAndShowsIt)
{
    Poll_Device();

    EXPECT_EQ(Commands(), firstStep);
    EXPECT_EQ(tickCounter, 80);
    EXPECT_FALSE(refreshSettings);
    EXPECT_FALSE(readEventLog);
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(Text(MAIN_DEVICE_NAME), "Field Mill 7");
    EXPECT_EQ(Int(MAIN_TIME_ZONE), 1);
    EXPECT_EQ(Int(MAIN_SUMMER_TIME), 1);
    EXPECT_EQ(Text(MAIN_DATE_TIME), "01.05.2024 12:34:56 MO");
    EXPECT_NEAR(Double(MAIN_FIELD_R), 1.23, 1e-9);
    EXPECT_EQ(Int(MAIN_FIELD_R_STATE), 1);
    EXPECT_NEAR(Double(MAIN_FIELD_B), 0.45, 1e-9);
    EXPECT_EQ(Int(MAIN_FIELD_B_STATE), 2);
    EXPECT_NEAR(Double(MAIN_DISCHARGE), 0.7, 1e-9);
    EXPECT_EQ(Int(MAIN_DISCHARGE_STATE), 0);
}

TEST_F(MonitorTest, EightyStepsReadTheSlowValuesFourTimesAndTheClockSixteen)
{
    refreshSettings = false;
    readEventLog = false;
    std::vector<int> slowAt;
    for (int step = 0; step < 80; ++step) {
        ClearCommands();
        Poll_Device();
        if (Count("USB") == 1) slowAt.push_back(tickCounter);
        ASSERT_EQ(Count("RV"), 1);
        ASSERT_EQ(Count("TIME"), tickCounter % 5 == 0 ? 1 : 0) << "counter " << tickCounter;
    }
    EXPECT_EQ(slowAt, (std::vector<int>{80, 60, 40, 20}));
    EXPECT_EQ(tickCounter, 1);
    ClearCommands();
    Poll_Device();
    EXPECT_EQ(tickCounter, 80);
    EXPECT_EQ(Count("USB"), 1);
    EXPECT_EQ(Count("TM"), 1);
    EXPECT_EQ(Count("RH"), 1);
}

TEST_F(MonitorTest, WithoutAnInstrumentAStepSendsAndChangesNothing)
{
    Close_Device();
    ClearCommands();
    fake.written.clear();
    tickCounter = 37;
    refreshSettings = true;
    readEventLog = true;

    Poll_Device();

    EXPECT_TRUE(fake.written.empty());
    EXPECT_EQ(tickCounter, 37);
    EXPECT_TRUE(refreshSettings);
    EXPECT_TRUE(readEventLog);
}

// A failed exchange anywhere in the step ends it: the failing command was
// tried five times, nothing is sent after it, and every control stays as
// closing the instrument left it (a step that went on would write empty or
// "no reading" values into them).
TEST_F(MonitorTest, FailedExchangeEndsTheStepAndLeavesTheClosedLook)
{
    for (const std::string failing : {"RDN", "RTZ", "RDST", "USB", "RH", "TIME", "RV", "BS", "YS", "PNT"}) {
        SCOPED_TRACE(failing);
        if (ftHandle == nullptr) OpenInstrument();
        instrument.FillRing(3);
        instrument.payloads["PNT"] = "003";
        tickCounter = 0;
        readEventLog = true;
        Poll_Device();  // a good step first: every control holds a reading
        ASSERT_EQ(Rows(), 3);

        instrument.noEcho = {failing};
        tickCounter = 0;
        refreshSettings = true;
        readEventLog = true;
        ClearCommands();
        popups.clear();
        Poll_Device();

        std::vector<std::string> expected;
        for (const std::string& command : firstStep) {
            expected.push_back(command);
            if (command == failing) break;
        }
        expected.insert(expected.end(), 4, failing);
        EXPECT_EQ(Commands(), expected);
        EXPECT_EQ(ftHandle, nullptr);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].message, "Error while reading - data is invalid!");
        ExpectClosedLook();
        EXPECT_TRUE(refreshSettings);  // closing asks for the settings again
        instrument.noEcho.clear();
    }
}

// ---- what the readings show ---------------------------------------------------

TEST_F(MonitorTest, ReadingsShowConverted)
{
    enum Kind { Double_, Int_, Text_, None_ };
    struct Case {
        const char* command;
        const char* payload;
        int control;
        Kind kind;      // None_: the control shows no reading
        double number;  // Double_ and Int_
        const char* text;
    };
    const Case cases[] = {
        {"RV", "395", MAIN_FIELD_R, Double_, 3.95, ""},
        {"RV", "396", MAIN_FIELD_R, Double_, 3.99, ""},
        {"RV", "450", MAIN_FIELD_R, Double_, 3.99, ""},
        {"RV", "-12", MAIN_FIELD_R, Double_, -0.12, ""},
        {"BV", "999", MAIN_FIELD_B, Double_, 3.99, ""},
        {"BV", " 50", MAIN_FIELD_B, Double_, 0.5, ""},
        {"YV", "123", MAIN_DISCHARGE, Double_, 12.3, ""},
        {"YV", "999", MAIN_DISCHARGE, Double_, 99.9, ""},  // no full-scale limit on discharges
        {"RS", "002", MAIN_FIELD_R_STATE, Int_, 2, ""},
        {"YS", "  7", MAIN_DISCHARGE_STATE, Int_, 7, ""},
        {"USB", "5.01", MAIN_USB_VOLTAGE, Text_, 0, "5.01 V"},
        {"TM", "23.4", MAIN_TEMPERATURE, Text_, 0, "23.4 \xC2\xB0" "C"},
        {"RH", "45.6", MAIN_HUMIDITY, Text_, 0, "45.6 %"},
        {"TIME", "31.12.2023 23:59:59 SU", MAIN_DATE_TIME, Text_, 0, "31.12.2023 23:59:59 SU"},
        {"RDN", "Mast 3 north", MAIN_DEVICE_NAME, Text_, 0, "Mast 3 north"},
        {"RTZ", "-5", MAIN_TIME_ZONE, Int_, -5, ""},
        {"RTZ", " 14", MAIN_TIME_ZONE, Int_, 14, ""},
        {"RDST", "0", MAIN_SUMMER_TIME, Int_, 0, ""},
        {"RDST", "1", MAIN_SUMMER_TIME, Int_, 1, ""},
        {"RDST", "x", MAIN_SUMMER_TIME, Int_, 1, ""},
        {"RDST", "", MAIN_SUMMER_TIME, Int_, 1, ""},
        // No number in the payload: "---" on a control that stays enabled.
        {"RV", "---", MAIN_FIELD_R, None_, 0, ""},
        {"YV", "  -", MAIN_DISCHARGE, None_, 0, ""},
        {"RS", "", MAIN_FIELD_R_STATE, None_, 0, ""},
        {"BS", "abc", MAIN_FIELD_B_STATE, None_, 0, ""},
        {"RTZ", "?", MAIN_TIME_ZONE, None_, 0, ""},
    };
    const Instrument defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " \"" + c.payload + "\"");
        instrument.payloads = defaults.payloads;
        instrument.payloads[c.command] = c.payload;
        tickCounter = 0;
        refreshSettings = true;
        readEventLog = false;
        Poll_Device();
        ASSERT_NE(ftHandle, nullptr);
        switch (c.kind) {
        case Double_: EXPECT_NEAR(Double(c.control), c.number, 1e-9); break;
        case Int_: EXPECT_EQ(Int(c.control), static_cast<int>(c.number)); break;
        case Text_: EXPECT_EQ(Text(c.control), c.text); break;
        case None_: {
            int value = 0;
            EXPECT_EQ(GetCtrlVal(mainPanel, c.control, &value), UIE_NO_VALUE);
            break;
        }
        }
        int noValue = 0;  // left for controls without the attribute
        GetCtrlAttribute(mainPanel, c.control, ATTR_NO_VALUE, &noValue);
        EXPECT_EQ(noValue == 1, c.kind == None_);
        EXPECT_FALSE(Dimmed(c.control));
    }
}

// An unreadable payload must not leave the last good value standing, nor
// keep the next good one from showing.
TEST_F(MonitorTest, UnreadableReadingReplacesTheLastOneUntilTheNextGoodOne)
{
    struct Case {
        const char* command;
        int control;
        const char* good;
        double shown;
    };
    const Case cases[] = {
        {"RV", MAIN_FIELD_R, "250", 2.5},
        {"RS", MAIN_FIELD_R_STATE, "003", 3},
        {"RTZ", MAIN_TIME_ZONE, "-3", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        instrument.payloads[c.command] = c.good;
        refreshSettings = true;
        Poll_Device();
        ASSERT_NEAR(Double(c.control), c.shown, 1e-9);

        instrument.payloads[c.command] = "ERR";
        refreshSettings = true;
        Poll_Device();
        EXPECT_TRUE(NoValue(c.control));
        EXPECT_FALSE(Dimmed(c.control));
        EXPECT_FALSE(NoValue(MAIN_FIELD_B));
        EXPECT_NEAR(Double(MAIN_FIELD_B), 0.45, 1e-9);

        instrument.payloads[c.command] = c.good;
        refreshSettings = true;
        Poll_Device();
        EXPECT_FALSE(NoValue(c.control));
        EXPECT_NEAR(Double(c.control), c.shown, 1e-9);
    }
}

// Closing the instrument writes zeros, which ends every "no reading" look.
TEST_F(MonitorTest, ClosingEndsTheNoReadingLook)
{
    for (const char* command : {"RV", "BV", "YV", "RS", "BS", "YS", "RTZ"}) instrument.payloads[command] = "?";
    Poll_Device();
    for (int control : {MAIN_FIELD_R, MAIN_FIELD_B, MAIN_DISCHARGE, MAIN_FIELD_R_STATE, MAIN_FIELD_B_STATE,
                        MAIN_DISCHARGE_STATE, MAIN_TIME_ZONE})
        ASSERT_TRUE(NoValue(control)) << "control " << control;

    Close_Device();
    ExpectClosedLook();
}

// ---- device settings ----------------------------------------------------------

TEST_F(MonitorTest, SettingWritesGoOutWhole)
{
    const std::string name43(43, 'n');
    struct Case {
        int control;
        const char* text;  // for the name
        int value;         // for the time zone and the switch
        CtrlCallbackPtr callback;
        std::string wire;
    };
    const Case cases[] = {
        {MAIN_DEVICE_NAME, "", 0, Change_Device_Name, "WDN NO NAME\r"},
        {MAIN_DEVICE_NAME, "Mast 3", 0, Change_Device_Name, "WDN Mast 3\r"},
        {MAIN_DEVICE_NAME, name43.c_str(), 0, Change_Device_Name, "WDN " + name43 + "\r"},
        {MAIN_TIME_ZONE, nullptr, -5, Change_Time_Zone, "WTZ -5\r"},
        {MAIN_TIME_ZONE, nullptr, 14, Change_Time_Zone, "WTZ 14\r"},
        {MAIN_SUMMER_TIME, nullptr, 1, Change_DST, "WDST 1\r"},
        {MAIN_SUMMER_TIME, nullptr, 0, Change_DST, "WDST 0\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        if (c.text != nullptr)
            SetCtrlVal(mainPanel, c.control, c.text);
        else
            SetCtrlVal(mainPanel, c.control, c.value);
        fake.written.clear();
        refreshSettings = false;

        EXPECT_EQ(c.callback(mainPanel, c.control, EVENT_GOT_FOCUS, nullptr, 0, 0), 0);
        EXPECT_TRUE(fake.written.empty());
        EXPECT_FALSE(refreshSettings);

        const long long start = fake.NowMs();
        EXPECT_EQ(c.callback(mainPanel, c.control, EVENT_COMMIT, nullptr, 0, 0), 0);
        EXPECT_EQ(fake.written, c.wire);
        // The echo alone is the whole reply: told the right length, the
        // exchange ends on the first query after it arrives instead of
        // waiting out the 6 s limit.
        EXPECT_LE(fake.NowMs() - start, 10);
        EXPECT_TRUE(refreshSettings);
        EXPECT_NE(ftHandle, nullptr);
    }
    EXPECT_TRUE(popups.empty());
}

TEST_F(MonitorTest, EmptyNameIsSentAsNoNameAndTheNextStepShowsWhatTheInstrumentStored)
{
    Poll_Device();
    instrument.payloads["RDN"] = "NO NAME";
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, "");
    ClearCommands();

    Change_Device_Name(mainPanel, MAIN_CHANGE_NAME, EVENT_COMMIT, nullptr, 0, 0);
    Poll_Device();

    ASSERT_GE(Commands().size(), 4u);
    EXPECT_EQ(std::vector<std::string>(Commands().begin(), Commands().begin() + 4),
              (std::vector<std::string>{"WDN NO NAME", "RDN", "RTZ", "RDST"}));
    EXPECT_EQ(Text(MAIN_DEVICE_NAME), "NO NAME");
}

TEST_F(MonitorTest, NameWithAControlCharacterIsRefused)
{
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, "Mast\r3");
    char typed[64] = "";
    GetCtrlVal(mainPanel, MAIN_DEVICE_NAME, typed, sizeof typed);
    ASSERT_STREQ(typed, "Mast\r3");
    fake.written.clear();
    refreshSettings = false;

    Change_Device_Name(mainPanel, MAIN_CHANGE_NAME, EVENT_COMMIT, nullptr, 0, 0);

    EXPECT_TRUE(fake.written.empty());
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].message, "The text contains control characters and was not sent.");
    EXPECT_TRUE(refreshSettings);
    EXPECT_NE(ftHandle, nullptr);
}

TEST_F(MonitorTest, SettingChangesWithoutAnInstrumentSendNothing)
{
    Close_Device();
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, "Mast 3");
    SetCtrlVal(mainPanel, MAIN_TIME_ZONE, 3);
    SetCtrlVal(mainPanel, MAIN_SUMMER_TIME, 1);
    for (CtrlCallbackPtr callback : {Change_Device_Name, Change_Time_Zone, Change_DST}) {
        fake.written.clear();
        refreshSettings = false;
        callback(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_TRUE(fake.written.empty());
        EXPECT_TRUE(refreshSettings);
    }
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(Int(MAIN_TIME_ZONE), 3);  // what was typed stays until a read-back
}

// An unreadable time zone must not keep the operator from entering one: the
// first arrow step from "---" offers 0, a typed zone goes out as typed. A
// commit while the control still shows no reading sends nothing.
TEST_F(MonitorTest, OperatorCanEnterATimeZoneWhileNoneIsShown)
{
    auto* zone = qobject_cast<QSpinBox*>(QtControlWidget(mainPanel, MAIN_TIME_ZONE));
    ASSERT_NE(zone, nullptr);
    struct Case {
        const char* name;
        const char* typed;  // nullptr: one arrow step up
        std::string wire;
    };
    const Case cases[] = {
        {"arrow", nullptr, "WTZ 0\r"},
        {"typed", "-7", "WTZ -7\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instrument.payloads["RTZ"] = "?";
        refreshSettings = true;
        Poll_Device();
        ASSERT_TRUE(NoValue(MAIN_TIME_ZONE));
        ASSERT_FALSE(Dimmed(MAIN_TIME_ZONE));
        fake.written.clear();

        if (c.typed == nullptr) {
            QTest::keyClick(zone, Qt::Key_Up);
        } else {
            zone->selectAll();
            QTest::keyClicks(zone, c.typed);
            QTest::keyClick(zone, Qt::Key_Return);
        }
        ProcessSystemEvents();
        EXPECT_EQ(fake.written, c.wire);
        EXPECT_FALSE(NoValue(MAIN_TIME_ZONE));
        EXPECT_TRUE(refreshSettings);
    }

    instrument.payloads["RTZ"] = "?";
    refreshSettings = true;
    Poll_Device();
    fake.written.clear();
    Change_Time_Zone(mainPanel, MAIN_TIME_ZONE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_TRUE(fake.written.empty());
    EXPECT_TRUE(popups.empty());
}

// ---- event log ------------------------------------------------------------------

std::vector<int> Downward(int from, int to)
{
    std::vector<int> order;
    for (int slot = from; slot >= to; --slot) order.push_back(slot);
    return order;
}

TEST_F(MonitorTest, EventLogIsReadNewestFirst)
{
    std::vector<int> fromFour = Downward(4, 0);
    for (int slot : Downward(239, 5)) fromFour.push_back(slot);
    struct Case {
        const char* name;
        const char* pointer;
        int filled;              // slots 0 .. filled-1 hold records
        std::vector<int> shown;  // slots, row by row
        int requests;            // "REL" commands sent
    };
    const Case cases[] = {
        {"full ring, pointer 0", "000", RING, Downward(239, 0), RING},
        {"full ring, pointer 5", "005", RING, fromFour, RING},
        {"three records after pointer 3", "003", 3, {2, 1, 0}, 4},
        {"empty log", "000", 0, {}, 1},
        {"pointer without digits", "---", RING, Downward(239, 0), RING},
        // A pointer that names no slot is taken as 0.
        {"pointer 999", "999", RING, Downward(239, 0), RING},
        {"pointer -7", "-07", RING, Downward(239, 0), RING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instrument.FillRing(c.filled);
        instrument.payloads["PNT"] = c.pointer;
        readEventLog = true;
        ClearCommands();
        Poll_Device();

        EXPECT_EQ(CountPrefix("REL "), c.requests);
        ASSERT_EQ(Rows(), static_cast<int>(c.shown.size()));
        for (std::size_t row = 0; row < c.shown.size(); ++row)
            ASSERT_EQ(Cell(1, static_cast<int>(row) + 1), Stamp(c.shown[row])) << "row " << row + 1;
    }
}

TEST_F(MonitorTest, FailureInTheMiddleOfTheLogLeavesAnEmptyTableAndStopsReading)
{
    instrument.FillRing(RING);
    instrument.noEcho = {"REL 100"};
    Poll_Device();

    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_EQ(Rows(), 0);
    ASSERT_FALSE(Commands().empty());
    EXPECT_EQ(Commands().back(), "REL 100");
    EXPECT_EQ(Count("REL 100"), 5);
    EXPECT_EQ(CountPrefix("REL "), 139 + 5);  // 239 .. 101, then 100 five times
    EXPECT_EQ(popups.size(), 1u);
}

TEST_F(MonitorTest, EventRecordIsSplitZeroSuppressedAndZerosMarkedWhite)
{
    instrument.ring[1] = Record(1, "000", "007", "010");
    instrument.ring[0] = Record(0, "100", "070", "012");
    instrument.payloads["PNT"] = "002";
    Poll_Device();

    ASSERT_EQ(Rows(), 2);
    const std::vector<std::vector<std::string>> cells{
        {Stamp(1), "  0", "  7", " 10", "21.5", "47.0"},
        {Stamp(0), "100", " 70", " 12", "21.5", "47.0"},
    };
    for (int row = 1; row <= 2; ++row)
        for (int column = 1; column <= 6; ++column)
            EXPECT_EQ(Cell(column, row), cells[row - 1][column - 1]) << "column " << column << " row " << row;

    EXPECT_EQ(Background(2, 1), ZERO_CELL_COLOUR);
    // Every other number cell keeps its column's colour, which must differ
    // from the marker or the marker could not be seen.
    for (int column = 2; column <= 4; ++column) {
        const int own = Background(column, 2);
        EXPECT_NE(own, ZERO_CELL_COLOUR) << "column " << column;
        if (column != 2) {
            EXPECT_EQ(Background(column, 1), own) << "column " << column;
        }
    }
}

// A record shorter than its layout shows what it has; nothing after its end
// (such as the rest of the longer record read before it) appears.
TEST_F(MonitorTest, ShortRecordShowsOnlyWhatItHolds)
{
    instrument.ring[2] = Record(2, "111", "222", "333");
    instrument.ring[1] = Stamp(1) + ";012";
    instrument.ring[0] = "x";
    instrument.payloads["PNT"] = "003";
    Poll_Device();

    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(1, 2), Stamp(1));
    EXPECT_EQ(Cell(2, 2), " 12");
    EXPECT_EQ(Cell(1, 3), "x");
    for (int column = 3; column <= 6; ++column) EXPECT_EQ(Cell(column, 2), "") << "column " << column;
    for (int column = 2; column <= 6; ++column) EXPECT_EQ(Cell(column, 3), "") << "column " << column;
    for (int column = 2; column <= 4; ++column)
        EXPECT_NE(Background(column, 3), ZERO_CELL_COLOUR) << "column " << column;
}

// The log read blocks the window for up to 241 exchanges: a wait cursor
// shows throughout, and whichever way the read ends, the cursor is back.
TEST_F(MonitorTest, WaitCursorShowsThroughTheLogReadAndGoesOnEveryExit)
{
    struct Case {
        const char* name;
        int filled;
        const char* failing;
    };
    const Case cases[] = {
        {"empty log", 0, ""}, {"three records", 3, ""}, {"full ring", RING, ""},
        {"pointer fails", RING, "PNT"}, {"record fails", RING, "REL 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (ftHandle == nullptr) OpenInstrument();
        instrument.FillRing(c.filled);
        instrument.payloads["PNT"] = c.filled == 3 ? "003" : "000";
        instrument.noEcho = {c.failing};
        instrument.recordsAskedWithoutWaitCursor = 0;
        ClearCommands();
        Load_Event_Log();
        EXPECT_GT(CountPrefix("PNT"), 0);
        EXPECT_EQ(instrument.recordsAskedWithoutWaitCursor, 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(MonitorTest, LogButtonsAskForANewReadAndResetClearsTheInstrumentFirst)
{
    instrument.FillRing(3);
    instrument.payloads["PNT"] = "003";
    Poll_Device();
    ASSERT_EQ(Rows(), 3);

    EXPECT_EQ(Read_Event_Log(mainPanel, MAIN_UPDATE_LOG, EVENT_GOT_FOCUS, nullptr, 0, 0), 0);
    EXPECT_FALSE(readEventLog);
    EXPECT_EQ(Read_Event_Log(mainPanel, MAIN_UPDATE_LOG, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_TRUE(readEventLog);
    readEventLog = false;

    fake.written.clear();
    const long long start = fake.NowMs();
    EXPECT_EQ(Reset_Event_Log(mainPanel, MAIN_RESET_LOG, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(fake.written, "RST\r");
    EXPECT_LE(fake.NowMs() - start, 10);
    EXPECT_TRUE(readEventLog);

    instrument.FillRing(0);
    ClearCommands();
    Poll_Device();
    EXPECT_EQ(CountPrefix("PNT"), 1);
    EXPECT_EQ(Rows(), 0);
}

}  // namespace
