// Long instrument values through the whole program: a field shows what the
// instrument reports whole, and the sending code refuses what does not fit
// instead of writing back a value cut out of the operator's sight.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/common/main_loop.h"
#include "app/desktop/state.h"
#include "network/network.h"
#include "tests/support/network_support.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

class LongFieldTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        StartProgram();
        OpenInstrument();
        fake.responder = [this](const std::string& command) { return module.Reply(command); };
    }
    void TearDown() override
    {
        SetSleepHook(nullptr);
        ProgramTest::TearDown();
    }

    // Runs the network dialog; after its first pass the operator presses
    // `button`, and the dialog closes after the second.
    void PressInDialog(int button)
    {
        int pass = 0;
        SetSleepHook([this, button, &pass](int ms) {
            fake.AdvanceMs(ms);
            if (ms != LOOP_PAUSE_MS) return;
            ++pass;
            networkRequest = pass == 1 ? button : NETWORK_CLOSE;
        });
        Network(mainPanel, MAIN_NETWORK, EVENT_COMMIT, nullptr, 0, 0);
    }

    bool Sent(const std::string& word) const
    {
        return std::any_of(Commands().begin(), Commands().end(),
                           [&](const std::string& command) { return command.rfind(word, 0) == 0; });
    }

    NetworkModule module;
};

TEST_F(LongFieldTest, LongPinIsShownWholeAndNeverWrittenBackCut)
{
    module.pin = std::string(30, '7');  // the field takes 26 typed characters
    PressInDialog(NETWORK_CHANGE_PIN);

    char shown[64] = {};
    GetCtrlVal(networkPanel, NETWORK_PIN, shown, sizeof shown);
    EXPECT_EQ(shown, module.pin);
    EXPECT_FALSE(Sent("WPIN")) << "a PIN the operator never saw whole was written";
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_FALSE(popups[0].isPrompt);
    EXPECT_EQ(module.pin, std::string(30, '7'));
}

}  // namespace
