// The features' time-driven work (alarm clock, history commit, alarm log,
// hand-over to the publisher) keeps its time while the program's one
// thread waits: a line that goes dead keeps a transaction retrying for
// about 30 s and ends in a message box nobody may press, and the station
// alarm must not wait for either. The fake instrument runs on a virtual
// clock, and so does the program's host clock.
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "alarms/ui/alarm_banner.h"
#include "app/desktop/desktop_features.h"
#include "app/desktop/panel_display.h"
#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "readings/readings.h"
#include "sim/model/instrument_model.h"
#include "tests/support/program_fixture.h"
#include "tests/support/sim_responder.h"
#include "ui/extension.h"

namespace {

using quorel::alarms::AlarmKind;

constexpr std::int64_t kEpochMs = 1'800'000'000'000;  // the virtual clock's origin, UTC
constexpr int kSilenceSeconds = 3;

// The last reading's host time.
struct LastReading : quorel::ReadingsSink {
    std::optional<quorel::HostTime> time;
    void onReading(const quorel::Reading& reading) override { time = reading.time; }
};

// What the operator sees at the moment the message box comes up.
struct AtTheBox {
    bool shown = false;
    long long virtualMs = 0;
    std::string title;
    std::string banner;
    bool stationActive = false;
    std::int64_t stationSinceUtcMs = 0;
    std::size_t stationLogRows = 0;
};

class TimedWorkTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(data.isValid());
        setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
        {
            QSettings settings(QString::fromStdString(StoredSettingsPath()), QSettings::IniFormat);
            settings.setValue("Language", "EN");
            settings.setValue("Alarms/station/enabled", "true");
            settings.setValue("Alarms/station/silenceSeconds", QString::number(kSilenceSeconds));
            settings.setValue("Alarms/desktopNotifications", "false");
            settings.sync();
        }
        quorel::SetHostClock([this] {
            quorel::HostTime time;
            time.utcMs = kEpochMs + fake.NowMs();
            time.monotonicNs = fake.NowMs() * 1'000'000;
            return time;
        });
        StartProgram();
        fake.responder = [this](const std::string& command) {
            if (dead) return std::string();
            model.AdvanceMs(fake.NowMs() - model.NowMs());
            return model.Answer(command);
        };
        desktop.readings().subscribe(&last);
        OpenInstrument();
        Greet_Instrument("Quorel simulator");
    }
    void TearDown() override
    {
        desktop.readings().unsubscribe(&last);
        ProgramTest::TearDown();
        quorel::SetHostClock(nullptr);
        unsetenv("XDG_DATA_HOME");
    }

    std::string Title() const { return PanelMainWindow(mainPanel)->windowTitle().toStdString(); }

    QTemporaryDir data;
    sim::InstrumentModel model;
    LastReading last;
    bool dead = false;
};

TEST_F(TimedWorkTest, StationAlarmShowsWhileTheDeadLineIsRetriedNotAfterTheMessageBox)
{
    for (int pass = 0; pass < 30; ++pass) Pass();
    ASSERT_TRUE(last.time.has_value());
    ASSERT_FALSE(desktop.features().alarms().state(AlarmKind::Station).active);
    const std::string calmTitle = Title();

    AtTheBox box;
    SetPopupResponder([&](const PopupRequest& request) {
        popups.push_back(request);
        if (box.shown) return PopupAnswer{};
        box.shown = true;
        box.virtualMs = fake.NowMs();
        box.title = Title();
        auto* banner = PanelMainWindow(mainPanel)->findChild<quorel::alarms::AlarmBanner*>();
        box.banner = banner != nullptr ? banner->summary().toStdString() : "";
        const auto& station = desktop.features().alarms().state(AlarmKind::Station);
        box.stationActive = station.active;
        box.stationSinceUtcMs = station.sinceUtcMs;
        if (auto* store = desktop.features().store(); store != nullptr && store->isOpen()) {
            for (const auto& row : store->alarms(sim::InstrumentModel::IDENTITY, 0, INT64_MAX))
                box.stationLogRows += row.kind == "station" ? 1 : 0;
        }
        return PopupAnswer{};
    });

    ClearCommands();
    dead = true;
    Pass();  // the retries, then the message box

    ASSERT_TRUE(box.shown) << "the dead line was not reported";
    EXPECT_GE(box.virtualMs - (last.time->utcMs - kEpochMs), 25'000) << "the retries did not last";
    // At the box, the alarm is on the window, in the banner and in the log,
    // and it started within the silence time and a second of the last reading.
    EXPECT_TRUE(box.stationActive);
    EXPECT_LE(box.stationSinceUtcMs - last.time->utcMs, (kSilenceSeconds + 1) * 1000);
    EXPECT_GT(box.stationSinceUtcMs - last.time->utcMs, kSilenceSeconds * 1000);
    EXPECT_NE(box.title, calmTitle);
    EXPECT_NE(box.title.find("Alarm"), std::string::npos) << box.title;
    EXPECT_NE(box.banner.find("Alarm"), std::string::npos) << box.banner;
    EXPECT_EQ(box.stationLogRows, 1u);
    // Nothing went out while waiting but the retries of the step's command.
    ASSERT_EQ(Commands().size(), 5u);
    for (const std::string& command : Commands()) EXPECT_EQ(command, Commands().front());
}

}  // namespace
