#include "tests/support/program_fixture.h"

#include <cstdlib>
#include <cstdio>
#include <unistd.h>

#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/port.h"
#include "ui/system.h"

std::string InstrumentReply(const std::string& command, const std::string& payload)
{
    std::string reply = "CMD:" + command + ":OK\r\n";
    if (!payload.empty()) reply += payload + "\r\n";
    return reply;
}

const std::string& TestConfigDirectory()
{
    static const std::string directory = [] {
        char pattern[] = "/tmp/quorel-test-config-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp";
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        return path;
    }();
    return directory;
}

std::string StoredSettingsPath() { return TestConfigDirectory() + "/Kelmo/Quorel.conf"; }

void ClearStoredSettings() { std::remove(StoredSettingsPath().c_str()); }

void ProgramTest::SetUp()
{
    TestConfigDirectory();
    ClearStoredSettings();
    if (const char* build = std::getenv("QUOREL_BUILD_DIR")) SetDataDirectory(build);
    Reset_Application_State();
    desktop.attachPanel();
    static char name[] = "quorel-test";
    static char* argv[] = {name, nullptr};
    ASSERT_NE(InitCVIRTE(1, argv), 0);
    fake.Install();
    SetPopupResponder([this](const PopupRequest& request) {
        popups.push_back(request);
        if (request.isPrompt && !promptAnswers.empty()) {
            PopupAnswer answer = promptAnswers.front();
            promptAnswers.pop_front();
            return answer;
        }
        return PopupAnswer{};
    });
}

void ProgramTest::StartProgram()
{
    static char name[] = "quorel";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(Start_Up(1, argv, desktop));
    started_ = true;
}

void ProgramTest::TearDown()
{
    if (started_) {
        // Leave the instrument to the fake's own teardown; discard the panels.
        fake.ClearFailures();
        Shut_Down(desktop);
    }
    SetPopupResponder(nullptr);
    fake.Uninstall();
    desktop.detachPanel();
    Reset_Application_State();
}

void ProgramTest::ShutDownProgram()
{
    Shut_Down(desktop);
    started_ = false;
}

void ProgramTest::AnswerFrom(std::map<std::string, std::string> replies)
{
    fake.responder = [replies = std::move(replies)](const std::string& command) -> std::string {
        const auto found = replies.find(command);
        if (found == replies.end()) return "";
        return InstrumentReply(command, found->second);
    };
}

void ProgramTest::OpenInstrument()
{
    Open_Device(0);
    ASSERT_NE(ftHandle, nullptr);
    fake.commands.clear();
}
