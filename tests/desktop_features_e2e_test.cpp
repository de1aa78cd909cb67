// The desktop program's history, alarms and trend window against the
// instrument simulator on a pseudo-terminal, in real time, on the offscreen
// platform: the alarms come from the settings file, the instrument is chosen
// with CONNECT DEVICE and SELECT as the operator does, the alarm shows in the
// banner and the window title, ACKNOWLEDGE ends the ringing, and the alarm
// log and the readings land in the history database under the instrument's
// identity; the TREND button opens the trend window on the live readings;
// a lightning network's state shows under the warning line.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "alarms/ui/alarm_banner.h"
#include "alarms/ui/verdict_banner.h"
#include "app/desktop/desktop_features.h"
#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "history/ui/trend_window.h"
#include "tests/support/program_fixture.h"
#include "tests/support/simulator.h"
#include "ui/extension.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

using quorel::alarms::AlarmKind;
namespace qh = quorel::history;

constexpr const char* kIdentity = "Quorel Mill-2 SN123 V1.2";  // the simulator's ID reply
constexpr int kPassLimit = 600;                                // about 30 s of main loop

template <typename Widget>
Widget* Find(const char* name = nullptr)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* self = qobject_cast<Widget*>(top); self != nullptr && (name == nullptr || top->objectName() == name))
            return self;
        if (Widget* found = name != nullptr ? top->findChild<Widget*>(QLatin1String(name)) : top->findChild<Widget*>())
            return found;
    }
    return nullptr;
}

class DesktopFeaturesEndToEnd : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        fake.Uninstall();  // the serial backend and real time
        ASSERT_TRUE(data.isValid());
        setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
        WriteSettings(WriteFlashes());
        ASSERT_TRUE(simulator.Start(Simulator_Program(), {"--course", "drift"})) << "quorel-sim did not start";
        List_Simulator_Port(simulator.Port());
        // The loop pauses sleep for real; while the device dialog waits, the
        // operator selects the only instrument listed, once: not again while
        // the answer waits for delivery or the instrument is greeted.
        SetSleepHook([this](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            QPushButton* select = Find<QPushButton>("DEVICE_SELECT");
            if (deviceRequest == NO_REQUEST && !Link_Is_Open() && select != nullptr && select->isVisible() && select->isEnabled()) {
                ++selectClicks;
                QTest::mouseClick(select, Qt::LeftButton);
            }
        });
        StartProgram();
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        SetSleepHook(nullptr);
        simulator.Stop();
        unsetenv("QUOREL_PORTS");
        unsetenv("XDG_DATA_HOME");
    }

    // A lightning network's file: one flash 11 km away, struck just now.
    std::string WriteFlashes() const
    {
        const QString path = data.filePath("flashes.jsonl");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(R"({"time":)") + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
                   R"(000000,"lat":48.2,"lon":11.5})" + "\n");
        return path.toStdString();
    }

    // The high positive field alarm at a set-point below the simulator's
    // drift (it starts at 1.20 and 0.80 kV/m), without delay, with sound;
    // the lightning network replayed from `flashes`.
    static void WriteSettings(const std::string& flashes)
    {
        QSettings settings(QString::fromStdString(StoredSettingsPath()), QSettings::IniFormat);
        settings.setValue("Station/latitude", "48.1");
        settings.setValue("Station/longitude", "11.5");
        settings.setValue("Lightning/source", QString::fromStdString("file:" + flashes));
        settings.setValue("Language", "EN");  // [General]
        settings.setValue("Alarms/positiveField/enabled", "true");
        settings.setValue("Alarms/positiveField/setpoint", "0.30");
        settings.setValue("Alarms/positiveField/hysteresis", "0.10");
        settings.setValue("Alarms/positiveField/delaySeconds", "0");
        settings.setValue("Alarms/positiveField/clearSeconds", "60");
        settings.setValue("Alarms/sound", "true");
        settings.setValue("Alarms/desktopNotifications", "false");
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    // Main-loop passes until `condition` holds (false after kPassLimit).
    bool PassUntil(const std::function<bool()>& condition, int limit = kPassLimit)
    {
        for (int pass = 0; pass < limit; ++pass) {
            if (condition()) return true;
            Pass();
        }
        return condition();
    }

    void ConnectThroughTheDialog()
    {
        QPushButton* connect = Find<QPushButton>("MAIN_CONNECT");
        ASSERT_NE(connect, nullptr);
        QTest::mouseClick(connect, Qt::LeftButton);
        ASSERT_TRUE(PassUntil([] { return Link_Is_Open(); }, 200)) << "the simulator was not opened";
        EXPECT_EQ(selectClicks, 1);
    }

    static QMainWindow* MainWindow() { return PanelMainWindow(mainPanel); }
    std::string Title() const { return MainWindow()->windowTitle().toStdString(); }
    quorel::alarms::AlarmBanner* Banner() const { return MainWindow()->findChild<quorel::alarms::AlarmBanner*>(); }
    quorel::alarms::AlarmEngine& Engine() { return desktop.features().alarms(); }
    qh::Store& Store()
    {
        qh::Store* store = desktop.features().store();
        EXPECT_TRUE(store != nullptr && store->isOpen());
        return *store;
    }

    QTemporaryDir data;
    SimulatorProcess simulator;
    int selectClicks = 0;
};

TEST_F(DesktopFeaturesEndToEnd, AlarmStartsIsAcknowledgedAndLandsInTheHistory)
{
    ASSERT_TRUE(Engine().config().positiveField.enabled) << "the alarm settings were not read";
    ASSERT_NE(Banner(), nullptr);
    const std::string baseTitle = Title();
    EXPECT_EQ(Banner()->summary().toStdString().find("Alarm:"), std::string::npos);
    ConnectThroughTheDialog();

    // The alarm starts within seconds and shows in the banner and the title.
    ASSERT_TRUE(PassUntil([&] { return Engine().state(AlarmKind::PositiveField).active; }));
    Pass();
    const std::string summary = Banner()->summary().toStdString();
    EXPECT_NE(summary.find("Alarm:"), std::string::npos) << summary;
    // The title names what is raised first, as a sentence before the
    // program's name (the lightning warning may come first on this field).
    EXPECT_NE(Title(), baseTitle);
    EXPECT_TRUE(Title().ends_with(" \u2014 " + baseTitle)) << Title();
    const auto* verdict = MainWindow()->findChild<quorel::alarms::VerdictBanner*>();
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->verdict().level, quorel::alarms::VerdictLevel::Warning) << verdict->headline().toStdString();
    EXPECT_TRUE(Engine().anyUnacknowledged());  // with sound on: ringing
    QPushButton* acknowledge = Banner()->acknowledgeButton();
    ASSERT_TRUE(acknowledge->isEnabled());

    // The main window in alarm, for the documentation.
    if (const char* pictures = std::getenv("QUOREL_PICTURES_DIR"))
        MainWindow()->grab().save(QDir(pictures).filePath("main-alarm.png"));

    QTest::mouseClick(acknowledge, Qt::LeftButton);
    Pass();
    EXPECT_FALSE(Engine().anyUnacknowledged());  // the ringing ends
    EXPECT_TRUE(Engine().state(AlarmKind::PositiveField).active);  // the alarm does not
    EXPECT_TRUE(Engine().state(AlarmKind::PositiveField).acknowledged);
    EXPECT_FALSE(acknowledge->isEnabled());
    EXPECT_NE(Title(), baseTitle);

    // The alarm log row, acknowledged, and the readings, under the identity.
    ASSERT_TRUE(PassUntil([&] {
        const auto alarms = Store().alarms(kIdentity, 0, INT64_MAX);
        return alarms.size() == 1 && alarms[0].kind == "positiveField" && alarms[0].acknowledgedUtcMs.has_value();
    })) << Store().alarms(kIdentity, 0, INT64_MAX).size();
    const auto alarm = Store().alarms(kIdentity, 0, INT64_MAX)[0];
    EXPECT_FALSE(alarm.endUtcMs.has_value());
    EXPECT_GE(alarm.peak, 0.30);
    ASSERT_TRUE(PassUntil([&] { return Store().rows(kIdentity, qh::Tier::Raw, 0, INT64_MAX, 1000).size() >= 10; }));
    EXPECT_EQ(Store().instruments(), std::vector<std::string>{kIdentity});
    for (const auto& row : Store().rows(kIdentity, qh::Tier::Raw, 0, INT64_MAX, 1000))
        ASSERT_TRUE(row.positive.has_value());
    EXPECT_TRUE(popups.empty());
}

TEST_F(DesktopFeaturesEndToEnd, TrendButtonOpensTheTrendOnTheLiveReadings)
{
    ConnectThroughTheDialog();
    ASSERT_TRUE(PassUntil([&] { return Engine().state(AlarmKind::PositiveField).active; }));

    QPushButton* trendButton = Find<QPushButton>("TREND_BUTTON");
    ASSERT_NE(trendButton, nullptr);
    EXPECT_EQ(trendButton->text().toStdString(), "TREND");
    EXPECT_EQ(Find<qh::TrendWindow>(), nullptr);
    QTest::mouseClick(trendButton, Qt::LeftButton);
    qh::TrendWindow* trend = Find<qh::TrendWindow>();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_TRUE(trend->isLive());

    // The live end moves and the field curves fill with the readings.
    const auto points = [&](int curve) { return trend->frame().series[static_cast<std::size_t>(curve)].v.size(); };
    ASSERT_TRUE(PassUntil([&] { return points(qh::kCurvePositive) >= 5 && points(qh::kCurveNegative) >= 5; }))
        << points(qh::kCurvePositive);
    const std::int64_t firstEnd = trend->frame().toMs;
    const std::size_t firstPoints = points(qh::kCurvePositive);
    ASSERT_TRUE(PassUntil([&] { return trend->frame().toMs > firstEnd && points(qh::kCurvePositive) > firstPoints; }));
    const auto& positive = trend->frame().stats[qh::kCurvePositive];
    ASSERT_TRUE(positive.current.has_value());
    EXPECT_GE(*positive.current, 0.0);
    EXPECT_LE(*positive.current, 4.5);
    EXPECT_NE(trend->summaryText().toStdString(), "");

    if (const char* pictures = std::getenv("QUOREL_PICTURES_DIR")) {
        trend->resize(1000, 600);
        PassUntil([&] { return points(qh::kCurvePositive) > firstPoints + 40; });
        trend->grab().save(QDir(pictures).filePath("trend-window.png"));
    }

    // A language chosen in the menu reaches the features' texts by the next pass.
    Menu_Select(menuBar, MENU_FRENCH, nullptr, mainPanel);
    Pass();
    EXPECT_EQ(trendButton->text().toStdString(), "TENDANCE");
    EXPECT_EQ(trendButton->accessibleName().toStdString(), "TENDANCE");
    EXPECT_TRUE(popups.empty());
}

// The lightning network's state under the warning line, in the operator's language.
TEST_F(DesktopFeaturesEndToEnd, LightningNetworkStateUnderTheWarningLine)
{
    QLabel* line = nullptr;
    ASSERT_TRUE(PassUntil([&] {
        line = Find<QLabel>("LIGHTNING_STATE");
        return line != nullptr && line->text() == "Lightning network: live, 1 flash in 10 min";
    })) << (line != nullptr ? line->text().toStdString() : "no line");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->accessibleName(), line->text());
    Menu_Select(menuBar, MENU_FRENCH, nullptr, mainPanel);
    Pass();
    EXPECT_EQ(line->text().toStdString(), "Réseau de foudre : en direct, 1 éclair en 10 min");
}

// The settings dialogs from the menu leave the poll, the history and the
// alarms running while they are open; Cancel changes nothing.
TEST_F(DesktopFeaturesEndToEnd, SettingsDialogsLeaveThePollRunning)
{
    ConnectThroughTheDialog();
    const auto rows = [&] { return Store().rows(kIdentity, qh::Tier::Raw, 0, INT64_MAX, 100000).size(); };
    ASSERT_TRUE(PassUntil([&] { return rows() >= 5; }));
    QMenu* settingsMenu = nullptr;
    for (QAction* action : MainWindow()->menuBar()->actions())
        if (action->menu() != nullptr && action->text() == QStringLiteral("Settings")) settingsMenu = action->menu();
    ASSERT_NE(settingsMenu, nullptr);
    for (const char* item : {"Alarms…", "History…", "MQTT publishing…"}) {
        SCOPED_TRACE(item);
        QAction* action = nullptr;
        for (QAction* candidate : settingsMenu->actions())
            if (candidate->text() == QString::fromUtf8(item)) action = candidate;
        ASSERT_NE(action, nullptr);
        action->trigger();  // returns while the dialog is open
        QDialog* dialog = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d != nullptr && d->isVisible()) dialog = d;
        ASSERT_NE(dialog, nullptr);
        const std::size_t before = rows();
        EXPECT_TRUE(PassUntil([&] { return rows() >= before + 10; })) << rows() - before;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(Engine().state(AlarmKind::Station).active);
        dialog->reject();
        Pass();
    }
    EXPECT_TRUE(Engine().config().positiveField.enabled);  // cancelled: as it was
    EXPECT_TRUE(popups.empty());
}

}  // namespace
