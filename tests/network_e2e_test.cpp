// The network dialog against the instrument simulator on a pseudo-terminal,
// through the serial backend, in real time: what the dialog shows, each
// setting saved and read back, the scan, and a join that connects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/main_loop.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "app/desktop/shell.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/port.h"
#include "network/network.h"
#include "tests/support/network_support.h"
#include "tests/support/program_fixture.h"
#include "tests/support/simulator.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

constexpr int PASS_LIMIT = 400;  // about 20 s of dialog; the scenario needs a few seconds

std::string TextVal(int control)
{
    char text[256] = {};
    GetCtrlVal(networkPanel, control, text, sizeof text);
    return text;
}

int IntVal(int control)
{
    int value = -1;
    GetCtrlVal(networkPanel, control, &value);
    return value;
}

int LedVal(int control)
{
    int value = -1;
    GetCtrlAttribute(networkPanel, control, ATTR_CTRL_VAL, &value);
    return value;
}

std::vector<int> Octets()
{
    std::vector<int> octets;
    for (int i = 0; i < 16; ++i) octets.push_back(IntVal(NETWORK_LOCAL_IP_1 + i));
    return octets;
}

std::string CellText(int column, int row)
{
    char text[128] = {};
    GetTableCellVal(networkPanel, NETWORK_TABLE, MakePoint(column, row), text, sizeof text);
    return text;
}

class NetworkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestConfigDirectory();
        Reset_Application_State();
        ASSERT_TRUE(LoadNetworkPanels());
        ASSERT_TRUE(simulator.Start(Simulator_Program())) << "quorel-sim gave no pty path";
        List_Simulator_Port(simulator.Port());
        SetPopupResponder([this](const PopupRequest& request) {
            popups.push_back(request);
            return promptAnswer;
        });
        SetSleepHook([this](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (ms == LOOP_PAUSE_MS) PassEnded();
        });
        OpenSimulator();
        ASSERT_NE(ftHandle, nullptr);
        for (int button : {MAIN_CONNECT, MAIN_CLOSE, MAIN_NETWORK}) SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
    }

    void TearDown() override
    {
        Close_Device();
        SetSleepHook(nullptr);
        SetPopupResponder(nullptr);
        simulator.Stop();
        unsetenv("QUOREL_PORTS");
        DiscardNetworkPanels();
        Reset_Application_State();
    }

    // Opens the simulator's entry of the device list.
    void OpenSimulator()
    {
        const int index = Listed_Device_Index(SIMULATOR_DESCRIPTION);
        ASSERT_GE(index, 0) << "the simulator is not in the device list";
        Open_Device(index);
    }

    // The operator's side: called at the end of every pass.
    void PassEnded()
    {
        ++pass;
        if (pass >= PASS_LIMIT) {
            timedOut = true;
            networkRequest = NETWORK_CLOSE;
            return;
        }
        if (atPass) atPass();
    }

    SimulatorProcess simulator;
    std::vector<PopupRequest> popups;
    PopupAnswer promptAnswer;
    int pass = 0;
    bool timedOut = false;
    std::function<void()> atPass;
};

TEST_F(NetworkEndToEnd, ShowsSavesScansAndJoins)
{
    enum class Step { Shown, NtpSaved, PinChanged, StaticIpSent, Joining, Connected };
    Step step = Step::Shown;
    bool requestServed = false;  // the request of this step has been carried out

    // After a request has been carried out, the fields get a scribble; the
    // next pass overwrites them with what the instrument then holds.
    auto awaitReadBack = [&](const std::function<void()>& check) {
        if (networkRequest != NO_REQUEST) return false;
        if (!requestServed) {
            requestServed = true;
            for (int i = 0; i < 16; ++i) SetCtrlVal(networkPanel, NETWORK_LOCAL_IP_1 + i, 1);
            for (int field : {NETWORK_NTP_1, NETWORK_NTP_2, NETWORK_NTP_3, NETWORK_PIN})
                SetCtrlVal(networkPanel, field, "scribble");
            return false;
        }
        requestServed = false;
        check();
        return true;
    };

    atPass = [&] {
        switch (step) {
        case Step::Shown: {
            EXPECT_EQ(TextVal(NETWORK_WLAN_STATUS), "CONNECTED to KELMO-LAB");
            EXPECT_EQ(LedVal(NETWORK_WLAN_LED), 1);
            EXPECT_EQ(TextVal(NETWORK_WEB_STATUS), "ONLINE");
            EXPECT_EQ(TextVal(NETWORK_SSID), "KELMO-LAB");
            EXPECT_EQ(TextVal(NETWORK_HOSTNAME), "quorel-mill2");
            EXPECT_EQ(TextVal(NETWORK_MAC), "A4:CF:12:3B:5E:07");
            EXPECT_EQ(Octets(), (std::vector<int>{192, 168, 1, 50, 192, 168, 1, 1, 255, 255, 255, 0, 192, 168, 1, 1}));
            EXPECT_EQ(TextVal(NETWORK_NTP_1), "0.pool.ntp.org");
            EXPECT_EQ(TextVal(NETWORK_NTP_2), "1.pool.ntp.org");
            EXPECT_EQ(TextVal(NETWORK_NTP_3), "ptbtime1.ptb.de");
            EXPECT_EQ(TextVal(NETWORK_PIN), "7351");
            int rows = 0;
            GetNumTableRows(networkPanel, NETWORK_TABLE, &rows);
            EXPECT_EQ(rows, 6);
            const char* names[] = {"KELMO-LAB", "Guest-Open", "Werkstatt", "Lager-AP", "Cafe-Free", "FarAway"};
            for (int row = 1; row <= 6; ++row) EXPECT_EQ(CellText(2, row), names[row - 1]) << row;
            EXPECT_EQ(CellText(6, 4), "hidden");

            SetCtrlVal(networkPanel, NETWORK_NTP_1, "ntp-a.example");
            SetCtrlVal(networkPanel, NETWORK_NTP_2, "");
            SetCtrlVal(networkPanel, NETWORK_NTP_3, "ntp-c.example");
            networkRequest = NETWORK_SAVE_NTP;
            step = Step::NtpSaved;
            break;
        }
        case Step::NtpSaved:
            if (awaitReadBack([] {
                    EXPECT_EQ(TextVal(NETWORK_NTP_1), "ntp-a.example");
                    EXPECT_EQ(TextVal(NETWORK_NTP_2), "NO NAME");
                    EXPECT_EQ(TextVal(NETWORK_NTP_3), "ntp-c.example");
                })) {
                SetCtrlVal(networkPanel, NETWORK_PIN, "2468");
                networkRequest = NETWORK_CHANGE_PIN;
                step = Step::PinChanged;
            }
            break;
        case Step::PinChanged:
            if (awaitReadBack([] { EXPECT_EQ(TextVal(NETWORK_PIN), "2468"); })) {
                const int octets[16] = {10, 0, 0, 77, 10, 0, 0, 1, 255, 0, 0, 0, 10, 0, 0, 2};
                for (int i = 0; i < 16; ++i) SetCtrlVal(networkPanel, NETWORK_LOCAL_IP_1 + i, octets[i]);
                networkRequest = NETWORK_STATIC_IP;
                step = Step::StaticIpSent;
            }
            break;
        case Step::StaticIpSent:
            if (awaitReadBack([] {
                    EXPECT_EQ(Octets(), (std::vector<int>{10, 0, 0, 77, 10, 0, 0, 1, 255, 0, 0, 0, 10, 0, 0, 2}));
                })) {
                promptAnswer = PopupAnswer{true, "spannung42"};
                SetActiveTableCell(networkPanel, NETWORK_TABLE, MakePoint(7, 3));  // Werkstatt, secured
                step = Step::Joining;
            }
            break;
        case Step::Joining:
            // However long a pass takes, the dialog ends up on the new network.
            if (TextVal(NETWORK_WLAN_STATUS) == "CONNECTED to Werkstatt" && LedVal(NETWORK_WLAN_LED) == 1) {
                step = Step::Connected;
                networkRequest = NETWORK_CLOSE;
            }
            break;
        case Step::Connected: break;
        }
    };

    EXPECT_EQ(Network(mainPanel, MAIN_NETWORK, EVENT_COMMIT, nullptr, 0, 0), 0);

    EXPECT_FALSE(timedOut) << "stuck at step " << static_cast<int>(step) << " after " << pass << " passes, status \"" << TextVal(NETWORK_WLAN_STATUS) << "\"";
    EXPECT_EQ(step, Step::Connected);
    ASSERT_NE(ftHandle, nullptr);
    EXPECT_EQ(TextVal(NETWORK_WLAN_STATUS), "CONNECTED to Werkstatt");
    EXPECT_EQ(TextVal(NETWORK_SSID), "Werkstatt");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_TRUE(popups[0].isPrompt);
    for (int button : {MAIN_CONNECT, MAIN_CLOSE, MAIN_NETWORK}) {
        int dimmed = -1;
        GetCtrlAttribute(mainPanel, button, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 0) << button;
    }
}

}  // namespace
