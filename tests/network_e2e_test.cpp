// The network dialog against the instrument simulator on a pseudo-terminal,
// through the serial backend, in real time: what the dialog shows, each
// setting saved and read back, the scan, and a join that connects.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "device/ft_driver.h"
#include "device/port.h"
#include "network/network.h"
#include "tests/support/network_support.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

extern char** environ;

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
        StartSimulator();
        ASSERT_FALSE(ptyPath.empty()) << "quorel-sim gave no pty path";
        setenv("QUOREL_PORTS", (ptyPath + "=Quorel simulator").c_str(), 1);
        SetPopupResponder([this](const PopupRequest& request) {
            popups.push_back(request);
            return promptAnswer;
        });
        SetSleepHook([this](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (ms == static_cast<int>(loopPauseMs)) PassEnded();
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
        StopSimulator();
        unsetenv("QUOREL_PORTS");
        DiscardNetworkPanels();
        Reset_Application_State();
    }

    void StartSimulator()
    {
        const char* buildDir = std::getenv("QUOREL_BUILD_DIR");
        ASSERT_NE(buildDir, nullptr);
        const std::string program = std::string(buildDir) + "/quorel-sim";
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&simulator, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        simulatorOut = out[0];
        ASSERT_EQ(spawned, 0) << program;

        // The first line is the path of the pseudo-terminal.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{simulatorOut, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            if (read(simulatorOut, &c, 1) != 1 || c == '\n') break;
            ptyPath += c;
        }
        if (c != '\n') ptyPath.clear();
    }

    void StopSimulator()
    {
        if (simulator > 0) {
            kill(simulator, SIGTERM);
            int status = 0;
            waitpid(simulator, &status, 0);
            simulator = 0;
        }
        if (simulatorOut >= 0) close(simulatorOut);
        simulatorOut = -1;
    }

    // Opens the simulator's entry of the device list.
    void OpenSimulator()
    {
        char buffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
        char* descriptions[FT_MAX_DEVICES + 1] = {};
        for (int i = 0; i < FT_MAX_DEVICES; ++i) descriptions[i] = buffers[i];
        std::uint32_t count = 0;
        ASSERT_EQ(FT_ListDevices(descriptions, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (std::strcmp(buffers[i], "Quorel simulator") == 0) {
                Open_Device(static_cast<int>(i));
                return;
            }
        }
        FAIL() << "the simulator is not in the device list";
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

    pid_t simulator = 0;
    int simulatorOut = -1;
    std::string ptyPath;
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
            EXPECT_EQ(TextVal(NETWORK_HOSTNAME), "quorel-efm2");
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
