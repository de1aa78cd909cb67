// The device-selection dialog and the connection.
#include <functional>
#include <string>
#include <vector>

#include <QListWidget>

#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "app/desktop/shell.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"
#include "ui/qt_access.h"

namespace {

using Op = FakeInstrument::Op;

class ConnectTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        StartProgram();
        // Sunday 3 March 2024, 09:05:07 local time.
        SetLocalTimeSource([] {
            std::tm t{};
            t.tm_sec = 7;
            t.tm_min = 5;
            t.tm_hour = 9;
            t.tm_mday = 3;
            t.tm_mon = 2;
            t.tm_year = 124;
            t.tm_wday = 0;
            return t;
        });
        fake.responder = [](const std::string& command) {
            return command == "ID" ? InstrumentReply("ID", "Quorel Mill-2 sim SN 0001") : InstrumentReply(command);
        };
    }
    void TearDown() override
    {
        SetLocalTimeSource(nullptr);
        ProgramTest::TearDown();
    }
    // The operator's answer, given while the dialog loop waits: a callback
    // as the toolkit would deliver it.
    void AnswerDialogWith(int panelEvent, int control)
    {
        fake.onSleep = [this, panelEvent, control](long long) {
            dialogShownWhileWaiting = true;
            GetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, &connectDimmedWhileWaiting);
            if (panelEvent == EVENT_CLOSE) {
                Devi_Panel(devicePanel, EVENT_CLOSE, nullptr, 0, 0);
            } else {
                Buttons(devicePanel, control, EVENT_COMMIT, nullptr, 0, 0);
            }
            fake.onSleep = nullptr;
        };
    }
    std::string DeviceId()
    {
        char id[64];
        GetCtrlVal(mainPanel, MAIN_DEVICE_ID, id, sizeof id);
        return id;
    }
    bool dialogShownWhileWaiting = false;
    int connectDimmedWhileWaiting = -1;
};

TEST_F(ConnectTest, SelectOpensShowsTheIdentityAndSetsTheClock)
{
    AnswerDialogWith(EVENT_COMMIT, DEVICE_SELECT);
    const long long start = fake.NowMs();
    Connect_Device();

    EXPECT_TRUE(dialogShownWhileWaiting);
    EXPECT_EQ(connectDimmedWhileWaiting, 1);
    ASSERT_NE(ftHandle, nullptr);
    EXPECT_EQ(DeviceId(), "Quorel Mill-2 sim SN 0001");
    const std::vector<std::string> expected{"ID",     "TSS  7",   "TSM  5",  "TSH  9",
                                            "TSD  3", "TSO  2",   "TSY 2024", "TSW    0"};
    EXPECT_EQ(fake.commands, expected);
    // Each clock command was told its exact reply length, so each ended on
    // the first query that saw the echo: one dialog pass (50 ms), the
    // identity (15 ms) and seven 5 ms exchanges.
    EXPECT_EQ(fake.NowMs() - start, 50 + 15 + 7 * 5);
    int led = 0, closeDimmed = 1, connectDimmed = 1;
    GetCtrlVal(mainPanel, MAIN_CONNECTED_LED, &led);
    GetCtrlAttribute(mainPanel, MAIN_CLOSE, ATTR_DIMMED, &closeDimmed);
    GetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, &connectDimmed);
    EXPECT_EQ(led, 1);
    EXPECT_EQ(closeDimmed, 0);
    EXPECT_EQ(connectDimmed, 0);
    EXPECT_EQ(deviceRequest, NO_REQUEST);
    int visible = 1;
    GetPanelAttribute(devicePanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(ConnectTest, CommittingAListItemActsLikeSelect)
{
    AnswerDialogWith(EVENT_COMMIT, DEVICE_LIST);
    Connect_Device();
    EXPECT_NE(ftHandle, nullptr);
}

TEST_F(ConnectTest, CancelAndTheCloseBoxOpenNothing)
{
    for (int panelEvent : {EVENT_COMMIT, EVENT_CLOSE}) {
        AnswerDialogWith(panelEvent, DEVICE_CANCEL);
        Connect_Device();
        EXPECT_EQ(ftHandle, nullptr);
        EXPECT_EQ(fake.Calls(Op::Open), 0);
        EXPECT_EQ(deviceRequest, NO_REQUEST);
    }
}

TEST_F(ConnectTest, ConnectingAgainClosesTheOpenInstrumentFirst)
{
    AnswerDialogWith(EVENT_COMMIT, DEVICE_SELECT);
    Connect_Device();
    ASSERT_NE(ftHandle, nullptr);
    AnswerDialogWith(EVENT_COMMIT, DEVICE_CANCEL);
    Connect_Device();
    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_FALSE(fake.IsOpen());
    EXPECT_TRUE(popups.empty());
}

TEST_F(ConnectTest, SelectWithAnEmptyListJustClosesTheDialog)
{
    fake.devices.clear();
    AnswerDialogWith(EVENT_COMMIT, DEVICE_SELECT);
    Connect_Device();
    EXPECT_TRUE(dialogShownWhileWaiting);
    EXPECT_EQ(fake.Calls(Op::Open), 0);
    EXPECT_EQ(ftHandle, nullptr);
}

TEST_F(ConnectTest, FailedIdentitySendsNoClockCommand)
{
    fake.responder = nullptr;  // the instrument stays silent
    AnswerDialogWith(EVENT_COMMIT, DEVICE_SELECT);
    Connect_Device();
    EXPECT_EQ(fake.commands, std::vector<std::string>(5, "ID"));
    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_EQ(DeviceId(), "");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].message, "Error while reading - data is invalid!");
    int led = 1;
    GetCtrlVal(mainPanel, MAIN_CONNECTED_LED, &led);
    EXPECT_EQ(led, 0);
}

TEST_F(ConnectTest, FailedListingShowsItsMessageAndNoDialog)
{
    fake.FailAt(Op::ListDevices, FT_IO_ERROR);
    deviceRequest = 7;
    Connect_Device();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "Error creating the device list");
    EXPECT_EQ(popups[0].message, "Cannot create USB device list!");
    EXPECT_EQ(deviceRequest, 7);
    int visible = 1;
    GetPanelAttribute(devicePanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

TEST_F(ConnectTest, ListsAtMostSixteenDevices)
{
    fake.devices.assign(20, std::string(100, 'd'));
    AnswerDialogWith(EVENT_COMMIT, DEVICE_CANCEL);
    Connect_Device();
    int items = 0;
    GetNumListItems(devicePanel, DEVICE_LIST, &items);
    EXPECT_EQ(items, 16);
}

// ---- the list while the dialog is open ----------------------------------------

// The dialog loop with a script: steps[k] runs at the k-th pause of the
// loop (50 virtual ms each); after the last step the operator presses
// `button`.
class DeviceListTest : public ConnectTest {
protected:
    void RunDialog(std::vector<std::function<void()>> steps, int button = DEVICE_SELECT)
    {
        fake.onSleep = [this, steps = std::move(steps), button, pause = std::size_t{0}](long long) mutable {
            if (pause < steps.size()) {
                if (steps[pause]) steps[pause]();
                ++pause;
                return;
            }
            const int pressed = button;  // the lambda ends with the next line
            fake.onSleep = nullptr;
            Buttons(devicePanel, pressed, EVENT_COMMIT, nullptr, 0, 0);
        };
        Connect_Device();
    }
    // Steps that do nothing for `passes` pauses.
    static std::vector<std::function<void()>> Wait(int passes) { return std::vector<std::function<void()>>(passes); }
    std::vector<std::string> Labels()
    {
        std::vector<std::string> labels;
        auto* list = qobject_cast<QListWidget*>(QtControlWidget(devicePanel, DEVICE_LIST));
        for (int i = 0; list != nullptr && i < list->count(); ++i) labels.push_back(list->item(i)->text().toStdString());
        return labels;
    }
    int Current()
    {
        int index = -2;
        GetCtrlIndex(devicePanel, DEVICE_LIST, &index);
        return index;
    }
    void Plug(std::vector<std::string> names, std::vector<std::string> nodes)
    {
        fake.devices = std::move(names);
        fake.paths = std::move(nodes);
    }
};

TEST_F(DeviceListTest, TheListIsReadAgainAboutOnceASecond)
{
    const int listingsBefore = fake.Calls(Op::ListDevices);
    RunDialog(Wait(100), DEVICE_CANCEL);  // 101 pauses: 5.05 s
    EXPECT_EQ(fake.Calls(Op::ListDevices) - listingsBefore, 1 + 5);
}

// Each row: what is attached when the dialog opens and which one the
// operator picks, then what is attached a second later; the list shown then
// and the item that is current.
struct Replug {
    const char* name;
    std::vector<std::string> before, beforeNodes;
    int picked;
    std::vector<std::string> after, afterNodes;
    std::vector<std::string> shown;
    int current;
};

class ReplugTest : public DeviceListTest, public ::testing::WithParamInterface<Replug> {};

TEST_P(ReplugTest, ListFollowsTheBridgesAndKeepsThePickedNode)
{
    const Replug& r = GetParam();
    Plug(r.before, r.beforeNodes);
    std::vector<std::function<void()>> steps = Wait(25);
    steps[0] = [&] { SetCtrlIndex(devicePanel, DEVICE_LIST, r.picked); };
    steps[1] = [&] { Plug(r.after, r.afterNodes); };
    std::vector<std::string> shownAfterRefresh;
    int currentAfterRefresh = -2;
    steps[24] = [&] {
        shownAfterRefresh = Labels();
        currentAfterRefresh = Current();
    };
    RunDialog(steps, DEVICE_CANCEL);
    EXPECT_EQ(shownAfterRefresh, r.shown);
    EXPECT_EQ(currentAfterRefresh, r.current);
}

INSTANTIATE_TEST_SUITE_P(
    Plugging, ReplugTest,
    ::testing::Values(
        Replug{"PluggedInBeforeThePick", {"A", "B"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, 1,
               {"New", "A", "B"}, {"/dev/ttyUSB2", "/dev/ttyUSB0", "/dev/ttyUSB1"}, {"New", "A", "B"}, 2},
        Replug{"OtherOnePulledOut", {"A", "B"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, 1,
               {"B"}, {"/dev/ttyUSB1"}, {"B"}, 0},
        Replug{"PickedOnePulledOut", {"A", "B", "C"}, {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}, 1,
               {"A", "C"}, {"/dev/ttyUSB0", "/dev/ttyUSB2"}, {"A", "C"}, 0},
        // Two bridges alike: the node, not the description, decides.
        Replug{"TwinsTellApartByNode", {"FT232R", "FT232R"}, {"/dev/ttyUSB1", "/dev/ttyUSB3"}, 1,
               {"FT232R", "FT232R", "FT232R"}, {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB3"},
               {"FT232R", "FT232R", "FT232R"}, 2},
        // A backend that names no nodes: the description decides.
        Replug{"WithoutNodesByDescription", {"A", "B"}, {}, 1, {"B", "A", "B2"}, {}, {"B", "A", "B2"}, 0},
        Replug{"EverythingPulledOut", {"A"}, {"/dev/ttyUSB0"}, 0, {}, {}, {}, -1},
        Replug{"FirstBridgePluggedIn", {}, {}, 0, {"A"}, {"/dev/ttyUSB0"}, {"A"}, 0}),
    [](const ::testing::TestParamInfo<Replug>& row) { return std::string(row.param.name); });

TEST_F(DeviceListTest, SelectOpensTheItemCurrentAfterTheRefresh)
{
    Plug({"A", "Quorel"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"});
    fake.accessible = {false, true};  // A cannot be opened: picking it would fail
    std::vector<std::function<void()>> steps = Wait(25);
    steps[0] = [&] { SetCtrlIndex(devicePanel, DEVICE_LIST, 1); };
    steps[1] = [&] {
        Plug({"Quorel", "A"}, {"/dev/ttyUSB1", "/dev/ttyUSB0"});
        fake.accessible = {true, false};
    };
    RunDialog(steps);
    EXPECT_NE(ftHandle, nullptr);
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(DeviceId(), "Quorel Mill-2 sim SN 0001");
}

TEST_F(DeviceListTest, AFailedRereadingKeepsTheListShown)
{
    Plug({"A", "B"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"});
    std::vector<std::string> shown;
    std::vector<std::function<void()>> steps = Wait(25);
    steps[0] = [&] { fake.FailAt(Op::ListDevices, FT_IO_ERROR); };
    steps[24] = [&] {
        shown = Labels();
        fake.ClearFailures();
    };
    RunDialog(steps, DEVICE_CANCEL);
    EXPECT_EQ(shown, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(popups.empty());
}

// A bridge this user may not open is listed all the same, marked so in the
// language shown; picking it tells the operator what to do.
TEST_F(DeviceListTest, ABridgeWithoutAccessIsMarkedAndPickingItTellsTheRemedy)
{
    Plug({"Quorel simulator", "FT232R USB UART"}, {"/dev/pts/4", "/dev/ttyUSB0"});
    fake.accessible = {true, false};
    const char* marked[] = {"FT232R USB UART (kein Zugriff)", "FT232R USB UART (no access)",
                            "FT232R USB UART (pas d'accès)"};
    for (int lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        SCOPED_TRACE(lang);
        language = lang;
        popups.clear();
        std::vector<std::string> shown;
        std::vector<std::function<void()>> steps = Wait(1);
        steps[0] = [&] {
            shown = Labels();
            SetCtrlIndex(devicePanel, DEVICE_LIST, 1);
        };
        RunDialog(steps);
        EXPECT_EQ(shown, (std::vector<std::string>{"Quorel simulator", marked[lang]}));
        EXPECT_EQ(ftHandle, nullptr);
        ASSERT_EQ(popups.size(), 1u);
        const std::string firstLine[] = {"Kann USB-Gerät nicht öffnen!\nKeine Berechtigung: der Gruppe \"dialout\"",
                                         "Cannot open USB device!\nNo permission: join the group \"dialout\"",
                                         "Ne peut pas ouvrir l'appareil USB!\nPas d'autorisation : rejoindre le "
                                         "groupe \"dialout\""};
        EXPECT_EQ(popups[0].message.substr(0, firstLine[lang].size()), firstLine[lang]);
    }
    language = LANGUAGE_ENGLISH;
}

}  // namespace
