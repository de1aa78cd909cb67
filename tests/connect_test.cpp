// The device-selection dialog and the connection.
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "app/shell.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"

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
            return command == "ID" ? InstrumentReply("ID", "Quorel EFM-2 sim SN 0001") : InstrumentReply(command);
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
    EXPECT_EQ(DeviceId(), "Quorel EFM-2 sim SN 0001");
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

}  // namespace
