// A test fixture that runs the real program start-up (panels from the built
// Quorel.uir, pictures, language) on the offscreen platform, with the fake
// instrument installed on its virtual clock and every popup recorded and
// answered instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/desktop/desktop.h"
#include "app/desktop/shell.h"
#include "app/common/features.h"
#include "tests/support/fake_backend.h"
#include "ui/toolkit.h"

// The reply the instrument gives to `command`: its echo line, then the
// payload and its line end (nothing more when the payload is empty).
std::string InstrumentReply(const std::string& command, const std::string& payload = "");

// Points the settings store at a fresh empty directory (XDG_CONFIG_HOME)
// for this process; returns it.
const std::string& TestConfigDirectory();
// Removes the stored settings file.
void ClearStoredSettings();
// The path of the settings file the program writes.
std::string StoredSettingsPath();

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program's start-up (panels, pictures, language) with
    // `desktop`; ShutDownProgram its stop.
    void StartProgram();
    void ShutDownProgram();
    // One pass of the program's main loop.
    void Pass() { Main_Loop_Pass(desktop); }
    // Opens the fake instrument as device 0 through the program's own
    // Open_Device; the responder answers from `replies` (command → payload).
    void OpenInstrument();
    // Answers commands from a table: command text → payload. Unknown
    // commands are not answered (the instrument stays silent).
    void AnswerFrom(std::map<std::string, std::string> replies);

    // Commands the instrument received since the last ClearCommands().
    const std::vector<std::string>& Commands() const { return fake.commands; }
    void ClearCommands() { fake.commands.clear(); }

    Desktop desktop;  // the program's stream, display and features
    FakeInstrument fake;
    std::vector<PopupRequest> popups;       // every popup shown, in order
    std::deque<PopupAnswer> promptAnswers;  // answers for the next prompts

private:
    bool started_ = false;
};
