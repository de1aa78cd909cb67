// Opening, configuring, closing and purging the instrument.
#include <cerrno>
#include <cstring>

#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "app/desktop/shell.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/port.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"

namespace {

using Op = FakeInstrument::Op;

class PortTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        StartProgram();
    }
    int Dimmed(int control)
    {
        int dimmed = -1;
        GetCtrlAttribute(mainPanel, control, ATTR_DIMMED, &dimmed);
        return dimmed;
    }
};

struct ConfigurationFailure {
    Op op;
    const char* title;
    const char* message;
};

class ConfigurationFailureTest : public PortTest, public ::testing::WithParamInterface<ConfigurationFailure> {};

TEST_P(ConfigurationFailureTest, ShowsExactlyThatStepsMessageAndLeavesNoHandleOpen)
{
    fake.FailAt(GetParam().op, FT_IO_ERROR);
    Open_Device(0);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, GetParam().title);
    EXPECT_EQ(popups[0].message, GetParam().message);
    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_FALSE(fake.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ConfigurationFailureTest,
    ::testing::Values(
        ConfigurationFailure{Op::Open, "Opening error", "Cannot open USB device!"},
        ConfigurationFailure{Op::ResetDevice, "Error during reset", "Cannot reset USB device!"},
        ConfigurationFailure{Op::SetBaudRate, "Error during configuration", "Cannot set baud rate!"},
        ConfigurationFailure{Op::SetDataCharacteristics, "Error during configuration",
                             "Cannot set Data Characteristics!"},
        ConfigurationFailure{Op::SetUSBParameters, "Error during configuration", "Cannot set USB parameters!"},
        ConfigurationFailure{Op::SetTimeouts, "Error during configuration", "Cannot set timeouts!"},
        ConfigurationFailure{Op::SetLatencyTimer, "Error during configuration", "Can't set latency timer!"}));

TEST_F(PortTest, OpenConfiguresTheLine)
{
    Open_Device(0);
    EXPECT_NE(ftHandle, nullptr);
    EXPECT_EQ(fake.LastBaudRate(), 115200u);
    EXPECT_TRUE(popups.empty());
}

TEST_F(PortTest, NegativeIndexDoesNothing)
{
    Open_Device(-1);
    EXPECT_EQ(fake.Calls(Op::Open), 0);
    EXPECT_TRUE(popups.empty());
}

TEST_F(PortTest, OpeningASecondTimeKeepsTheOpenInstrument)
{
    Open_Device(0);
    const FT_HANDLE first = ftHandle;
    Open_Device(0);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].message, "USB device is already open!");
    EXPECT_EQ(ftHandle, first);
    EXPECT_EQ(fake.Calls(Op::Open), 1);
}

TEST_F(PortTest, MessagesFollowTheLanguage)
{
    fake.FailAt(Op::SetTimeouts, FT_IO_ERROR);
    const char* expected[] = {"Kann Timeouts nicht setzen!", "Cannot set timeouts!", "Timeout ne peut pas être réglé!"};
    for (int lang = 0; lang < 3; ++lang) {
        language = lang;
        popups.clear();
        Open_Device(0);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].message, expected[lang]);
    }
}

TEST_F(PortTest, CloseReturnsTheMainPanelToItsUnconnectedLook)
{
    Open_Device(0);
    SetCtrlVal(mainPanel, MAIN_CONNECTED_LED, 1);
    for (int button : {MAIN_NETWORK, MAIN_CLOSE, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG})
        SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
    SetCtrlVal(mainPanel, MAIN_DEVICE_ID, "Quorel");
    SetCtrlVal(mainPanel, MAIN_FIELD_R, 1.5);
    SetCtrlVal(mainPanel, MAIN_TIME_ZONE, 3);
    InsertTableRows(mainPanel, MAIN_EVENT_TABLE, VAL_APPEND, 2, VAL_USE_MASTER_CELL_TYPE);
    refreshSettings = false;

    Close_Device();

    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_FALSE(fake.IsOpen());
    int led = -1, rows = -1, zone = -1;
    double field = -1;
    char id[32];
    GetCtrlVal(mainPanel, MAIN_CONNECTED_LED, &led);
    GetNumTableRows(mainPanel, MAIN_EVENT_TABLE, &rows);
    GetCtrlVal(mainPanel, MAIN_TIME_ZONE, &zone);
    GetCtrlVal(mainPanel, MAIN_FIELD_R, &field);
    GetCtrlVal(mainPanel, MAIN_DEVICE_ID, id, sizeof id);
    EXPECT_EQ(led, 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(zone, 0);
    EXPECT_EQ(field, 0.0);
    EXPECT_STREQ(id, "");
    for (int button : {MAIN_NETWORK, MAIN_CLOSE, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG})
        EXPECT_EQ(Dimmed(button), 1) << button;
    EXPECT_EQ(Dimmed(MAIN_CONNECT), 0);
    EXPECT_EQ(networkRequest, 3);
    EXPECT_TRUE(refreshSettings);
}

TEST_F(PortTest, CloseWithNothingOpenChangesNothing)
{
    refreshSettings = false;
    Close_Device();
    EXPECT_EQ(networkRequest, NO_REQUEST);
    EXPECT_FALSE(refreshSettings);
    EXPECT_EQ(fake.Calls(Op::Close), 0);
}

TEST_F(PortTest, FailedCloseKeepsTheInstrumentOpen)
{
    Open_Device(0);
    SetCtrlVal(mainPanel, MAIN_CONNECTED_LED, 1);
    fake.FailAt(Op::Close, FT_IO_ERROR);
    Close_Device();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "Close error");
    EXPECT_EQ(popups[0].message, "Cannot close the USB device!");
    EXPECT_NE(ftHandle, nullptr);
    int led = -1;
    GetCtrlVal(mainPanel, MAIN_CONNECTED_LED, &led);
    EXPECT_EQ(led, 1);
    EXPECT_EQ(networkRequest, NO_REQUEST);
    fake.ClearFailures();
}

TEST_F(PortTest, PurgeEmptiesTheQueueAndReportsItsFailure)
{
    Open_Device(0);
    fake.Inject("stale");
    Purge_Device();
    EXPECT_EQ(fake.QueuedBytes(), 0u);
    EXPECT_TRUE(popups.empty());
    fake.FailAt(Op::Purge, FT_IO_ERROR);
    Purge_Device();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].message, "FT Purge has failed!");
    EXPECT_NE(ftHandle, nullptr);
}

// ---- why a port cannot be opened ----------------------------------------------

struct Diagnosis {
    const char* name;
    OpenFailure failure;
    const char* line;  // the line below "Cannot open USB device!"; "" for none
};

class OpenDiagnosisTest : public PortTest, public ::testing::WithParamInterface<Diagnosis> {};

TEST_P(OpenDiagnosisTest, TheMessageNamesTheCauseAndTheRemedy)
{
    fake.openFailure = GetParam().failure;
    fake.FailAt(Op::Open, FT_DEVICE_NOT_OPENED);
    Open_Device(0);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "Opening error");
    const std::string line = GetParam().line;
    EXPECT_EQ(popups[0].message, "Cannot open USB device!" + (line.empty() ? "" : "\n" + line));
    EXPECT_EQ(ftHandle, nullptr);
}

const char* const NO_PERMISSION_DIALOUT =
    "No permission: join the group \"dialout\" (sudo usermod -aG dialout $USER) or install the udev rule "
    "70-quorel.rules shipped with Quorel, then log in again.";
const char* const NO_PERMISSION =
    "No permission: install the udev rule 70-quorel.rules shipped with Quorel, then log in again.";
const char* const GONE = "The device is gone: it was unplugged. Plug it in again and select it anew.";

INSTANTIATE_TEST_SUITE_P(
    Errors, OpenDiagnosisTest,
    ::testing::Values(
        Diagnosis{"EACCES", {EACCES, "/dev/ttyUSB0", "dialout", ""}, NO_PERMISSION_DIALOUT},
        Diagnosis{"EPERM", {EPERM, "/dev/ttyUSB0", "dialout", ""}, NO_PERMISSION_DIALOUT},
        Diagnosis{"EACCES_OtherGroup", {EACCES, "/dev/ttyUSB0", "uucp", ""},
                  "No permission: join the group \"uucp\" (sudo usermod -aG uucp $USER) or install the udev rule "
                  "70-quorel.rules shipped with Quorel, then log in again."},
        Diagnosis{"EACCES_GroupUnknown", {EACCES, "/dev/ttyUSB0", "", ""}, NO_PERMISSION},
        Diagnosis{"EACCES_RootOnly", {EACCES, "/dev/ttyUSB0", "root", ""}, NO_PERMISSION},
        Diagnosis{"EBUSY", {EBUSY, "/dev/ttyUSB0", "", "ModemManager"},
                  "In use by another program (ModemManager): close it, then try again."},
        Diagnosis{"EBUSY_Two", {EBUSY, "/dev/ttyUSB0", "", "quorel, minicom"},
                  "In use by another program (quorel, minicom): close it, then try again."},
        Diagnosis{"EBUSY_HolderUnknown", {EBUSY, "/dev/ttyUSB0", "", ""},
                  "In use by another program: close it, then try again."},
        Diagnosis{"ENOENT", {ENOENT, "/dev/ttyUSB0", "", ""}, GONE},
        Diagnosis{"ENODEV", {ENODEV, "/dev/ttyUSB0", "", ""}, GONE},
        Diagnosis{"ENXIO", {ENXIO, "/dev/ttyUSB0", "", ""}, GONE},
        Diagnosis{"EIO", {EIO, "/dev/ttyUSB0", "", ""}, ""},
        Diagnosis{"Unknown", {0, "", "", ""}, ""}),
    [](const ::testing::TestParamInfo<Diagnosis>& row) { return std::string(row.param.name); });

TEST_F(PortTest, TheCauseFollowsTheLanguageAndTheTitleStays)
{
    fake.openFailure = OpenFailure{EBUSY, "/dev/ttyUSB0", "", "ModemManager"};
    fake.FailAt(Op::Open, FT_DEVICE_NOT_OPENED);
    const char* title[] = {"Fehler beim Öffnen", "Opening error", "Erreur d'ouverture"};
    const char* expected[] = {
        "Kann USB-Gerät nicht öffnen!\nWird von einem anderen Programm benutzt (ModemManager): dieses beenden, "
        "dann erneut versuchen.",
        "Cannot open USB device!\nIn use by another program (ModemManager): close it, then try again.",
        "Ne peut pas ouvrir l'appareil USB!\nUtilisé par un autre programme (ModemManager) : le fermer, puis "
        "réessayer."};
    for (int lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        language = lang;
        popups.clear();
        Open_Device(0);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].title, title[lang]);
        EXPECT_EQ(popups[0].message, expected[lang]);
    }
    language = LANGUAGE_ENGLISH;
}

TEST_F(PortTest, AnOpenAfterADiagnosedOneTellsOnlyItsOwnCause)
{
    fake.openFailure = OpenFailure{EACCES, "/dev/ttyUSB0", "dialout", ""};
    fake.FailAt(Op::Open, FT_DEVICE_NOT_OPENED);
    Open_Device(0);
    fake.ClearFailures();
    fake.openFailure = {};
    fake.FailAt(Op::Open, FT_IO_ERROR);
    Open_Device(0);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[1].message, "Cannot open USB device!");
}

}  // namespace
