// The site console inside the desktop program, against a real Mosquitto:
// with [Console] enabled and the site warning on, two stations in a
// high-field alarm raise the site warning in the strip beside the banner
// and in the window title (after the panel's own title), it lands in the
// alarm log, and View → Stations… lists both stations.
#include <gtest/gtest.h>

#include <mosquitto.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "console/ui/console_window.h"
#include "console/ui/site_alarm_strip.h"
#include "console/ui/station_model.h"
#include "alarms/ui/alarm_banner.h"
#include "alarms/ui/verdict_banner.h"
#include "history/store.h"
#include "publish/testkit.h"
#include "tests/support/program_fixture.h"
#include "ui/extension.h"
#include "app/desktop/state.h"
#include "ui/ids.h"

namespace tk = quorel::publish::testkit;

namespace {

constexpr int kWaitMs = 15000;

class DesktopConsole : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(data.isValid());
        setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
        port = tk::FreeLoopbackPort();
        broker = std::make_unique<tk::BrokerProcess>(data.path().toStdString());
        ASSERT_TRUE(broker->start(port));

        QSettings settings(QString::fromStdString(StoredSettingsPath()), QSettings::IniFormat);
        settings.setValue("Language", "EN");
        settings.setValue("Mqtt/broker", QString::fromStdString("mqtt://127.0.0.1:" + std::to_string(port)));
        settings.setValue("Console/enabled", "true");
        settings.setValue("Console/siteWarning", "true");
        settings.setValue("Console/siteWarningStations", "2");
        settings.setValue("Alarms/desktopNotifications", "false");
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);

        stations = mosquitto_new("two-stations", true, nullptr);
        ASSERT_NE(stations, nullptr);
        ASSERT_EQ(mosquitto_connect(stations, "127.0.0.1", port, 5), MOSQ_ERR_SUCCESS);
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        if (stations != nullptr) mosquitto_destroy(stations);
        broker.reset();
        unsetenv("XDG_DATA_HOME");
    }

    void Publish(const std::string& topic, const std::string& body)
    {
        mosquitto_publish(stations, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, true);
        mosquitto_loop(stations, 50, 1);
    }
    // A station online with its instrument connected and its high positive
    // field alarm as given.
    void Station(const std::string& name, bool inAlarm)
    {
        const std::string base = "quorel/" + name + "/";
        Publish(base + "status", "online");
        Publish(base + "instrument", R"({"state":"connected"})");
        Publish(base + "alarms", std::string(R"({"alarms":{"positiveField":{"active":)") + (inAlarm ? "true" : "false") +
                                     R"(,"since":"2027-01-15T08:00:00.500Z","peak":3.1,"acknowledged":false}}})");
    }

    bool PassUntil(const std::function<bool()>& condition)
    {
        return tk::WaitUntil(
            [&] {
                Pass();
                return condition();
            },
            kWaitMs);
    }

    static QMainWindow* MainWindow() { return PanelMainWindow(mainPanel); }
    static std::string Title() { return MainWindow()->windowTitle().toStdString(); }

    QTemporaryDir data;
    std::unique_ptr<tk::BrokerProcess> broker;
    mosquitto* stations = nullptr;
    int port = 0;
};

TEST_F(DesktopConsole, TwoStationsInAlarmRaiseTheSiteWarningBesideTheLocalAlarms)
{
    Station("north", true);
    Station("south", false);
    StartProgram();
    const std::string calm = Title();
    EXPECT_EQ(calm, "Quorel");
    auto* strip = MainWindow()->findChild<quorel::console::SiteAlarmStrip*>();
    ASSERT_NE(strip, nullptr);
    // One station in alarm is not yet a site warning.
    ASSERT_TRUE(PassUntil([&] { return desktop.features().store() != nullptr; }));
    for (int pass = 0; pass < 40; ++pass) Pass();
    EXPECT_TRUE(strip->summary().isEmpty()) << strip->summary().toStdString();

    Station("south", true);
    ASSERT_TRUE(PassUntil([&] { return !strip->summary().isEmpty(); })) << "no site warning";
    EXPECT_TRUE(PassUntil([&] { return strip->isVisible(); })) << "the strip stays hidden";
    // In the colour of its level: the site warning's, as the verdict's.
    EXPECT_TRUE(strip->styleSheet().contains(QStringLiteral("#b00020"))) << strip->styleSheet().toStdString();
    EXPECT_TRUE(strip->summary().startsWith(QStringLiteral("Site: Site warning"))) << strip->summary().toStdString();
    // The title reads as a sentence; the verdict above the lines says the same.
    EXPECT_EQ(Title(), "Site warning \u2014 " + calm);
    const auto* verdict = MainWindow()->findChild<quorel::alarms::VerdictBanner*>();
    ASSERT_NE(verdict, nullptr);
    EXPECT_TRUE(verdict->headline().startsWith(QString::fromUtf8("⚠ Warning: Site warning: 2 stations")))
        << verdict->headline().toStdString();

    // The alarm log keeps it beside the local alarms.
    quorel::history::Store* store = desktop.features().store();
    ASSERT_TRUE(store != nullptr && store->isOpen());
    ASSERT_TRUE(PassUntil([&] {
        for (const auto& row : store->alarmLog(0, INT64_MAX))
            if (row.kind == "siteWarning" && !row.site.empty()) return true;
        return false;
    })) << "no siteWarning row in the alarm log";
    for (const std::string& instrument : store->instruments())
        EXPECT_EQ(instrument.rfind("quorel", 0), std::string::npos) << "the site listed as an instrument";

    // View → Stations… lists both.
    QAction* stationsAction = nullptr;
    for (QAction* menu : MainWindow()->menuBar()->actions())
        if (menu->menu() != nullptr)
            for (QAction* item : menu->menu()->actions())
                if (item->text() == QStringLiteral("Stations…")) stationsAction = item;
    ASSERT_NE(stationsAction, nullptr);
    stationsAction->trigger();
    auto* window = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<quorel::console::ConsoleWindow*>(top)) return found;
        return static_cast<quorel::console::ConsoleWindow*>(nullptr);
    }();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PassUntil([&] { return window->model()->rowCount() == 2; }));
    EXPECT_TRUE(window->isVisible());
    // The stations' own alarms by the names people read, not their keys.
    EXPECT_EQ(window->model()->cell(0, quorel::console::StationModel::Alarms), QStringLiteral("High field (positive)"));

    // The warning ends when a station's alarm clears; the title is the panel's again.
    Station("north", false);
    ASSERT_TRUE(PassUntil([&] { return strip->summary().isEmpty(); }));
    EXPECT_EQ(Title(), calm);
}

TEST_F(DesktopConsole, SiteAlarmsStayInSightAtEveryWidth)
{
    // Many stations, several in alarm, one lost: the site warning and a
    // station alarm at once, with long texts.
    for (int i = 0; i < 12; ++i) Station("station-with-a-long-name-" + std::to_string(i), i % 2 == 0);
    StartProgram();
    auto* strip = MainWindow()->findChild<quorel::console::SiteAlarmStrip*>();
    auto* banner = MainWindow()->findChild<quorel::alarms::AlarmBanner*>();
    ASSERT_TRUE(strip != nullptr && banner != nullptr);
    ASSERT_TRUE(PassUntil([&] { return Title().find("Site warning") != std::string::npos; })) << Title();
    Publish("quorel/station-with-a-long-name-3/status", "offline");
    // The site warning stays the verdict; the station's alarm is among its lines.
    auto* verdict = MainWindow()->findChild<quorel::alarms::VerdictBanner*>();
    ASSERT_NE(verdict, nullptr);
    ASSERT_TRUE(PassUntil([&] { return verdict->details().contains(QStringLiteral("Station alarm")); }))
        << verdict->details().toStdString();
    EXPECT_NE(Title().find("Site warning"), std::string::npos) << Title();

    for (int width : {980, 1270, 700}) {
        MainWindow()->resize(width, 780);
        for (int pass = 0; pass < 5; ++pass) Pass();
        QApplication::processEvents();
        // In the window itself, not in an overflow menu: visible, inside the
        // window, its ACKNOWLEDGE reachable with Tab.
        EXPECT_TRUE(strip->isVisible()) << width;
        const QRect shown(strip->mapTo(MainWindow(), QPoint(0, 0)), strip->size());
        EXPECT_TRUE(MainWindow()->rect().contains(shown)) << width;
        EXPECT_TRUE(strip->acknowledgeButton()->isVisible()) << width;
        EXPECT_TRUE(strip->acknowledgeButton()->isEnabled()) << width;
        EXPECT_TRUE(strip->acknowledgeButton()->focusPolicy() & Qt::TabFocus) << width;
        // The banner of the instrument says nothing that hides the site's alarms.
        EXPECT_NE(banner->summary(), QStringLiteral("No alarm")) << width;
    }
}

}  // namespace
