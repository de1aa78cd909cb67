// The site console: its logic on injected time (staleness, the site warning
// for k stations, a station's last will, the order of the rows, messages
// refused from the network), the remote readings in the history, and the
// whole of it against a real Mosquitto broker with the window offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <mosquitto.h>
#include <qcustomplot.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/console_recording.h"
#include "app/common/station_config.h"
#include "console/feed.h"
#include "console/texts.h"
#include "console/ui/console_dialog.h"
#include "console/ui/console_window.h"
#include "history/store.h"
#include "publish/config.h"
#include "publish/payload.h"
#include "publish/publisher.h"
#include "publish/testkit.h"

using namespace quorel;
using namespace quorel::console;
namespace tk = quorel::publish::testkit;

namespace {

constexpr std::int64_t kEpochMs = 1'800'000'000'000;  // 2027-01-15
constexpr int kWaitMs = 15000;

HostTime At(std::int64_t ms) { return HostTime{kEpochMs + ms, ms * 1'000'000}; }

std::string ReadingsBody(std::int64_t ms, double negative, double positive, double discharge = 0.0)
{
    // The negative field with its sign, as it goes out.
    char body[512];
    std::snprintf(body, sizeof body,
                  R"({"time":"%s","from":"%s","count":15,)"
                  R"("negativeField":{"value":%g,"min":%g,"max":%g,"state":0},)"
                  R"("positiveField":{"value":%g,"min":%g,"max":%g,"state":1},)"
                  R"("discharge":{"value":%g,"min":0,"max":%g,"state":0},)"
                  R"("temperature":21.5,"humidity":null,"usbVoltage":5.02})",
                  publish::IsoUtc(kEpochMs + ms).c_str(), publish::IsoUtc(kEpochMs + ms - 900).c_str(), -negative,
                  -negative - 0.1, -negative + 0.1, positive, positive - 0.1, positive, discharge, discharge);
    return body;
}

std::string AlarmsBody(bool high)
{
    return std::string(R"({"time":"2027-01-15T08:00:01.000Z","alarms":{"positiveField":{"active":)") +
           (high ? "true" : "false") + R"(,"since":"2027-01-15T08:00:00.500Z","peak":3.1,"acknowledged":false}}})";
}

// A delivery message with `channels` channels, all delivering.
std::string DeliveryBody(std::size_t channels)
{
    std::string body = R"({"time":"2027-01-15T08:00:00Z","channels":[)";
    for (std::size_t i = 0; i < channels; ++i)
        body += std::string(i > 0 ? "," : "") + R"({"channel":"webhook )" + std::to_string(i + 1) +
                R"(","state":"ok","since":null,"error":null,"dropped":0})";
    return body + "]}";
}

struct AlarmLog : SiteAlarmListener {
    void siteAlarmStarted(const SiteAlarmEvent& e) override { started.push_back(e); }
    void siteAlarmCleared(const SiteAlarmEvent& e) override { cleared.push_back(e); }
    std::vector<SiteAlarmEvent> started, cleared;
};

ConsoleSettings Warning(int k)
{
    ConsoleSettings s;
    s.siteWarning = true;
    s.siteWarningStations = k;
    return s;
}

class ConsoleLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        site.setLog([this](const std::string& line) { log.push_back(line); });
        site.addAlarmListener(&alarms);
    }
    void online(const std::string& station, std::int64_t ms = 0)
    {
        site.handle("quorel/" + station + "/status", "online", At(ms));
        site.handle("quorel/" + station + "/instrument", R"({"state":"connected","time":"2027-01-15T08:00:00.000Z"})",
                    At(ms));
    }
    SiteConsole site{Warning(2)};
    AlarmLog alarms;
    std::vector<std::string> log;
};

// ---- a station's own alarms with their cause ----

TEST_F(ConsoleLogic, AStationAlarmShowsItsCauseInTheAlarmsColumn)
{
    struct CauseCase {
        const char* reason;  // JSON
        const char* shown;
    };
    const CauseCase cases[] = {
        {R"("stuck")", "Station (readings stuck)"},
        {R"("silent")", "Station (no readings)"},
        {R"("linkLost")", "Station (link lost)"},
        {"null", "Station"},
        {R"("somethingNewer")", "Station"},  // a cause this program does not know: the alarm alone
    };
    online("north");
    StationModel model(site, LANGUAGE_ENGLISH);
    for (const CauseCase& c : cases) {
        site.handle("quorel/north/alarms",
                    std::string(R"({"time":"2027-01-15T08:00:01.000Z","alarms":{"station":{"active":true,)") +
                        R"("since":"2027-01-15T08:00:00.500Z","peak":null,"acknowledged":false,"reason":)" +
                        c.reason + "}}}",
                    At(1000));
        model.refresh(At(1000));
        EXPECT_EQ(model.cell(0, StationModel::Alarms), QString::fromUtf8(c.shown)) << c.reason;
    }
    StationModel german(site, LANGUAGE_GERMAN);
    site.handle("quorel/north/alarms",
                R"({"alarms":{"station":{"active":true,"since":null,"peak":null,"reason":"stuck"}}})", At(1000));
    german.refresh(At(1000));
    EXPECT_EQ(german.cell(0, StationModel::Alarms), QStringLiteral("Station (Messwerte hängen)"));
}

// ---- staleness on injected time ----

TEST_F(ConsoleLogic, ValuesTurnStaleAfterThreeIntervalsNeverShownAsCurrent)
{
    online("north");
    for (int i = 0; i < 3; ++i) site.handle("quorel/north/readings", ReadingsBody(i * 2000, 1.8, 0.5), At(i * 2000));
    StationModel model(site, LANGUAGE_ENGLISH);
    const struct {
        std::int64_t ms;
        bool stale;
    } cases[] = {{4000, false}, {9900, false}, {10100, true}, {60000, true}};
    for (const auto& c : cases) {
        site.tick(At(c.ms));
        model.refresh(At(c.ms));
        EXPECT_EQ(site.stations().at("north").stale, c.stale) << c.ms;
        const QString negative = model.cell(0, StationModel::Negative);
        EXPECT_EQ(negative.startsWith(QStringLiteral("stale: ")), c.stale) << negative.toStdString();
        EXPECT_TRUE(negative.contains(QStringLiteral("-1.80 kV/m"))) << negative.toStdString();
    }
    // A new message makes the values current again.
    site.handle("quorel/north/readings", ReadingsBody(61000, 1.0, 0.5), At(61000));
    model.refresh(At(61000));
    EXPECT_EQ(model.cell(0, StationModel::Negative), QStringLiteral("-1.00 kV/m (0 s ago)"));
}

// A pass within the same second repaints only the cells whose text
// changed: the row of a station that sent nothing stays as it is.
TEST_F(ConsoleLogic, ARefreshSignalsOnlyTheCellsThatChanged)
{
    for (const char* s : {"a", "b", "c"}) {
        online(s);
        site.handle(std::string("quorel/") + s + "/readings", ReadingsBody(0, 1.0, 0.5), At(0));
    }
    StationModel model(site, LANGUAGE_ENGLISH);
    model.refresh(At(100));
    QSignalSpy spy(&model, &StationModel::dataChanged);
    site.handle("quorel/a/readings", ReadingsBody(400, 1.2, 0.5), At(400));
    site.handle("quorel/c/readings", ReadingsBody(400, 1.0, 0.7), At(400));
    model.refresh(At(450));
    ASSERT_FALSE(spy.isEmpty());
    std::set<std::pair<int, int>> cells;
    for (const QList<QVariant>& signal : spy) {
        const auto from = signal.at(0).value<QModelIndex>(), to = signal.at(1).value<QModelIndex>();
        for (int row = from.row(); row <= to.row(); ++row)
            for (int column = from.column(); column <= to.column(); ++column) cells.insert({row, column});
    }
    EXPECT_TRUE(cells.count({0, StationModel::Negative}));
    EXPECT_TRUE(cells.count({2, StationModel::Positive}));
    for (int column = 0; column < StationModel::ColumnCount; ++column)
        EXPECT_FALSE(cells.count({1, column})) << "row b, column " << column;
    EXPECT_FALSE(cells.count({0, StationModel::Name}));
    EXPECT_EQ(model.cell(0, StationModel::Negative), QStringLiteral("-1.20 kV/m (0 s ago)"));
}

// When a station was last heard, in the local clock's time, on both sides
// of the changes to and from summer time.
TEST_F(ConsoleLogic, LastHeardIsTheLocalClockTimeAcrossSummerTime)
{
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    const struct {
        std::int64_t utcMs;
        const char* shown;
    } cases[] = {
        {1'806'195'599'900, "01:59:59"},  // 2027-03-28T00:59:59.9Z, winter time
        {1'806'195'600'000, "03:00:00"},  // a moment later, summer time
        {1'824'944'399'000, "02:59:59"},  // 2027-10-31T00:59:59Z, summer time
        {1'824'944'400'000, "02:00:00"},  // winter time again
        {1'800'055'805'000, "00:30:05"},  // 2027-01-15T23:30:05Z: the next day locally
    };
    StationModel model(site, LANGUAGE_ENGLISH);
    std::int64_t second = 0;
    for (const auto& c : cases) {
        const HostTime t{c.utcMs, ++second * 1'000'000'000};
        site.handle("quorel/north/status", "online", t);
        model.refresh(t);
        const QString heard = model.cell(0, StationModel::Heard);
        EXPECT_TRUE(heard.startsWith(QString::fromUtf8(c.shown))) << c.utcMs << ": " << heard.toStdString();
    }
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

// ---- the console's own alarms ----

TEST_F(ConsoleLogic, SiteWarningNeedsKOnlineStationsInAlarm)
{
    for (const char* s : {"a", "b", "c"}) online(s);
    site.handle("quorel/a/alarms", AlarmsBody(true), At(1000));
    site.tick(At(1000));
    EXPECT_TRUE(alarms.started.empty()) << "one station of k = 2";
    site.handle("quorel/b/alarms", AlarmsBody(true), At(2000));
    ASSERT_EQ(alarms.started.size(), 1u);
    EXPECT_EQ(alarms.started[0].kind, SiteAlarmKind::SiteWarning);
    EXPECT_EQ(alarms.started[0].startUtcMs, kEpochMs + 2000);
    // A station that goes offline no longer counts; its going is a station alarm.
    site.handle("quorel/b/status", "offline", At(3000));
    ASSERT_EQ(alarms.cleared.size(), 1u);
    EXPECT_EQ(alarms.cleared[0].kind, SiteAlarmKind::SiteWarning);
    ASSERT_EQ(alarms.started.size(), 2u);
    EXPECT_EQ(alarms.started[1].kind, SiteAlarmKind::Station);
    EXPECT_EQ(alarms.started[1].station, "b");
    // With k = 1 the remaining station is enough.
    ConsoleSettings one = Warning(1);
    site.setSettings(one, At(4000));
    EXPECT_EQ(alarms.started.size(), 3u);
    EXPECT_EQ(alarms.started[2].kind, SiteAlarmKind::SiteWarning);
    // Switched off: everything clears.
    site.setSettings(ConsoleSettings{}, At(5000));
    EXPECT_TRUE(site.activeAlarms().empty());
}

TEST_F(ConsoleLogic, LostLinkAndLastWillRaiseStationAlarmsAndRowsInAlarmComeFirst)
{
    for (const char* s : {"alpha", "bravo", "charlie"}) online(s);
    site.handle("quorel/charlie/instrument", R"({"state":"linkLost","title":"Link","message":"USB gone"})", At(1000));
    site.handle("quorel/bravo/status", "offline", At(1000));  // its instrument was connected: the last will
    ASSERT_EQ(alarms.started.size(), 2u);
    EXPECT_TRUE(site.stations().at("charlie").stationAlarm);
    EXPECT_EQ(site.stations().at("bravo").status, StationStatus::LastWill);
    StationModel model(site, LANGUAGE_ENGLISH);
    model.refresh(At(1000));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.stationAt(0), "bravo");
    EXPECT_EQ(model.stationAt(1), "charlie");
    EXPECT_EQ(model.stationAt(2), "alpha");
    EXPECT_EQ(model.cell(0, StationModel::Status), QStringLiteral("offline (last will)"));
    EXPECT_EQ(model.cell(1, StationModel::Link), QStringLiteral("link lost: USB gone"));
    // Back: the alarms clear, the order is by name again.
    site.handle("quorel/bravo/status", "online", At(2000));
    site.handle("quorel/charlie/instrument", R"({"state":"connected"})", At(2000));
    EXPECT_EQ(alarms.cleared.size(), 2u);
    model.refresh(At(2000));
    EXPECT_EQ(model.stationAt(0), "alpha");
}

// ---- untrusted input ----

TEST_F(ConsoleLogic, AStationWhoseNotificationsFailIsShownSo)
{
    online("mast2");
    EXPECT_FALSE(site.stations().at("mast2").deliveryFailing());
    site.handle("quorel/mast2/delivery",
                R"({"time":"2027-01-15T08:00:01.000Z","channels":[)"
                R"({"channel":"ntfy","state":"failing","since":"2027-01-15T08:00:00.000Z","error":"host not found","dropped":3},)"
                R"({"channel":"webhook 1","state":"ok","since":null,"error":null,"dropped":0}]})",
                At(0));
    const Station& station = site.stations().at("mast2");
    ASSERT_EQ(station.delivery.size(), 2u);
    EXPECT_TRUE(station.deliveryFailing());
    EXPECT_EQ(station.delivery[0].error, "host not found");
    EXPECT_EQ(station.delivery[0].dropped, 3u);
    EXPECT_EQ(station.delivery[0].sinceUtcMs, kEpochMs);
    // The row says so with the station's alarms.
    StationModel model(site, LANGUAGE_ENGLISH);
    model.refresh(At(100));
    EXPECT_EQ(model.cell(0, StationModel::Alarms), QStringLiteral("notifications failing"));
    site.handle("quorel/mast2/delivery", DeliveryBody(kMaxDeliveryChannels), At(500));  // the bound itself is taken
    EXPECT_EQ(site.stations().at("mast2").delivery.size(), kMaxDeliveryChannels);
    site.handle("quorel/mast2/delivery", R"({"time":"2027-01-15T08:00:02.000Z","channels":[)"
                R"({"channel":"ntfy","state":"ok","since":"2027-01-15T08:00:02.000Z","error":null,"dropped":3}]})",
                At(1000));
    EXPECT_FALSE(site.stations().at("mast2").deliveryFailing());
}

TEST_F(ConsoleLogic, MalformedMessagesAreCountedAndIgnored)
{
    online("ok");
    const std::size_t stations = site.stations().size();
    const std::string big(kMaxMessageBytes + 1, ' ');
    const struct {
        std::string topic, payload;
        Refusal why;
    } cases[] = {
        {"quorel/ok/readings", big, Refusal::TooLarge},
        {"other/ok/readings", ReadingsBody(0, 1, 1), Refusal::OutsidePrefix},
        {"quorelx/ok/readings", ReadingsBody(0, 1, 1), Refusal::OutsidePrefix},
        {"quorel/bad name/readings", ReadingsBody(0, 1, 1), Refusal::BadStation},
        {"quorel/" + std::string(65, 'n') + "/readings", ReadingsBody(0, 1, 1), Refusal::BadStation},
        {"quorel/x/readings", "not json", Refusal::BadBody},
        {"quorel/x/readings", "[1,2]", Refusal::BadBody},
        {"quorel/x/readings", R"({"time":"2027-01-15T08:00:00Z"})", Refusal::BadBody},
        {"quorel/x/readings",
         R"({"time":"2027-01-15T08:00:00Z","negativeField":{"value":"1"},"positiveField":{},"discharge":{}})",
         Refusal::BadBody},
        {"quorel/x/readings",
         R"({"time":"2027-01-15T08:00:00Z","negativeField":{"value":1e999},"positiveField":{},"discharge":{}})",
         Refusal::BadBody},
        {"quorel/x/readings",
         R"({"time":"yesterday","negativeField":{},"positiveField":{},"discharge":{}})", Refusal::BadBody},
        {"quorel/x/status", "maybe", Refusal::BadBody},
        {"quorel/x/instrument", R"({"state":"exploded"})", Refusal::BadBody},
        {"quorel/x/identity", R"({"id":42})", Refusal::BadBody},
        {"quorel/x/alarms", R"({"alarms":{"a":{"active":"yes"}}})", Refusal::BadBody},
        {"quorel/x/alarms", R"({"alarms":{"station":{"active":true,"reason":7}}})", Refusal::BadBody},
        {"quorel/x/location", R"({"latitude":91,"longitude":0})", Refusal::BadBody},
        {"quorel/x/delivery", R"({"time":"2027-01-15T08:00:00Z","channels":[{"channel":"ntfy","state":"late","dropped":0}]})",
         Refusal::BadBody},
        {"quorel/x/delivery", R"({"time":"2027-01-15T08:00:00Z","channels":[{"channel":"ntfy","state":"ok","dropped":-1}]})",
         Refusal::BadBody},
        {"quorel/x/delivery", R"({"channels":[]})", Refusal::BadBody},
        {"quorel/x/delivery", DeliveryBody(kMaxDeliveryChannels + 1), Refusal::BadBody},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = site.refused(c.why);
        site.handle(c.topic, c.payload, At(0));
        EXPECT_EQ(site.refused(c.why), before + 1) << c.topic << " " << c.payload.substr(0, 80);
    }
    EXPECT_EQ(site.stations().size(), stations) << "a refused message makes no row";
    EXPECT_TRUE(site.stations().at("ok").status == StationStatus::Online);

    // Ten thousand stations: the table stops at its bound, the rest is counted;
    // stderr gets a few lines, not one per message.
    log.clear();
    for (int i = 0; i < 10000; ++i) site.handle("quorel/s" + std::to_string(i) + "/status", "online", At(i));
    EXPECT_EQ(site.stations().size(), kMaxStations);
    EXPECT_EQ(site.refused(Refusal::TooManyStations), 10000 - (kMaxStations - stations));
    EXPECT_LE(log.size(), 3u);
}

TEST(ConsoleSettingsTest, OutOfBoundsTakeTheDefaultWithALine)
{
    QTemporaryDir dir;
    QSettings file(dir.filePath("q.conf"), QSettings::IniFormat);
    file.beginGroup("Console");
    file.setValue("enabled", "true");
    file.setValue("siteWarningStations", "0");
    file.setValue("staleIntervals", "abc");
    file.setValue("siteWarning", "yes");
    file.endGroup();
    const LoadedConsoleSettings loaded = LoadConsoleSettings(file, "site/a");
    EXPECT_TRUE(loaded.settings.enabled);
    EXPECT_EQ(loaded.settings.prefix, "site/a");
    EXPECT_EQ(loaded.settings.siteWarningStations, 2);
    EXPECT_EQ(loaded.settings.staleIntervals, 3);
    EXPECT_FALSE(loaded.settings.siteWarning);
    ASSERT_EQ(loaded.problems.size(), 3u);
    EXPECT_NE(loaded.problems[0].find("siteWarning"), std::string::npos);
    EXPECT_NE(loaded.problems[1].find("siteWarningStations: \"0\""), std::string::npos);
}

TEST(ConsoleSettingsTest, StationFileGivesItsLocation)
{
    QTemporaryDir dir;
    const struct {
        const char* lines;
        bool ok;
        double latitude, longitude;
    } cases[] = {
        {"latitude = 48.137\nlongitude = -11.5\nlabel = Mast 2\n", true, 48.137, -11.5},
        {"latitude = 91\nlongitude = 0\n", false, 0, 0},
        {"latitude = 48,1\nlongitude = 11\n", false, 0, 0},
        {"latitude = 48.1\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath("station.conf");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Station]\nname = north\n") + c.lines);
        file.close();
        StationOptions options;
        options.mode = RunMode::Station;
        options.configPath = path.toStdString();
        const auto loaded = LoadStationConfig(options, LANGUAGE_ENGLISH);
        ASSERT_EQ(loaded.ok(), c.ok) << c.lines;
        if (!c.ok) continue;
        ASSERT_TRUE(loaded.value().location.has_value());
        EXPECT_DOUBLE_EQ(loaded.value().location->latitude, c.latitude);
        EXPECT_DOUBLE_EQ(loaded.value().location->longitude, c.longitude);
        EXPECT_EQ(loaded.value().location->label, "Mast 2");
    }
}

// ---- remote readings in the history ----

TEST(ConsoleHistory, RemoteReadingsAreRecordedUnderTheStationsIdentityWithGaps)
{
    QTemporaryDir dir;
    history::Store store(dir.filePath("h.sqlite").toStdString());
    ASSERT_TRUE(store.isOpen());
    StationRecorders recorders(store, [](const std::string& station) { return station == "home"; });
    SiteConsole site;
    site.setLog({});
    site.setStreamListener(&recorders);
    for (const char* s : {"far", "home"}) {
        site.handle(std::string("quorel/") + s + "/status", "online", At(0));
        site.handle(std::string("quorel/") + s + "/instrument", R"({"state":"connected"})", At(0));
    }
    site.handle("quorel/far/identity", R"({"id":"Quorel SN 077","port":"/dev/ttyUSB0"})", At(0));
    site.handle("quorel/home/identity", R"({"id":"LOCAL-1","port":"/dev/ttyUSB0"})", At(0));
    site.handle("quorel/twin/status", "online", At(0));
    site.handle("quorel/twin/instrument", R"({"state":"connected"})", At(0));
    site.handle("quorel/twin/identity", R"({"id":"Quorel SN 077"})", At(0));
    for (int i = 1; i <= 5; ++i) {
        site.handle("quorel/far/readings", ReadingsBody(i * 1000, 1.5 + i * 0.1, 0.5), At(i * 1000));
        site.handle("quorel/home/readings", ReadingsBody(i * 1000, 1.0, 0.5), At(i * 1000));
        site.handle("quorel/twin/readings", ReadingsBody(i * 1000, 3.0, 0.5), At(i * 1000));
        recorders.pass();
    }
    // The link lost, then back: a gap between two sessions.
    site.handle("quorel/far/instrument", R"({"state":"linkLost","title":"t","message":"m"})", At(6000));
    site.handle("quorel/far/instrument", R"({"state":"connected"})", At(20000));
    site.handle("quorel/far/readings", ReadingsBody(21000, 2.0, 0.5), At(21000));
    recorders.closeAll(At(22000));

    auto instruments = store.instruments();
    std::sort(instruments.begin(), instruments.end());
    EXPECT_EQ(instruments, (std::vector<std::string>{"Quorel SN 077", "Quorel SN 077 @ twin"}))
        << "the local station is not recorded twice; a second station with the same identity is kept apart";
    const auto rows = store.rows("Quorel SN 077", history::Tier::Raw, 0, INT64_MAX, 100);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].utcMs, kEpochMs + 1000);
    ASSERT_TRUE(rows[0].negative.has_value());
    EXPECT_NEAR(*rows[0].negative, -1.6, 1e-9) << "stored with its sign, as the local instrument's";
    EXPECT_NEAR(*rows[0].temperature, 21.5, 1e-9);
    const auto sessions = store.sessions("Quorel SN 077", 0, INT64_MAX);
    ASSERT_EQ(sessions.size(), 2u);

    // The next start, the twin first: each station keeps its name.
    StationRecorders next(store, [](const std::string&) { return false; });
    SiteConsole again;
    again.setLog({});
    again.setStreamListener(&next);
    for (const char* s : {"twin", "far"}) {
        again.handle(std::string("quorel/") + s + "/status", "online", At(30000));
        again.handle(std::string("quorel/") + s + "/instrument", R"({"state":"connected"})", At(30000));
        again.handle(std::string("quorel/") + s + "/identity", R"({"id":"Quorel SN 077"})", At(30000));
        again.handle(std::string("quorel/") + s + "/readings", ReadingsBody(31000, 2.0, 0.5), At(31000));
    }
    next.closeAll(At(32000));
    EXPECT_EQ(store.rows("Quorel SN 077", history::Tier::Raw, 0, INT64_MAX, 100).size(), 7u);
    EXPECT_EQ(store.sessions("Quorel SN 077 @ twin", 0, INT64_MAX).size(), 2u);
}

// A full disk stops the remote stations' recording with a message naming a
// station, as the local recorder's own message says why it stopped.
TEST(ConsoleHistory, AFullDiskStopsRecordingWithAMessage)
{
    QTemporaryDir dir;
    history::StoreOptions options;
    options.maxPageCount = 48;
    history::Store store(dir.filePath("h.sqlite").toStdString(), options);
    ASSERT_TRUE(store.isOpen());
    StationRecorders recorders(store, {});
    SiteConsole site;
    site.setLog({});
    site.setStreamListener(&recorders);
    for (const char* s : {"north", "south"}) {
        site.handle(std::string("quorel/") + s + "/status", "online", At(0));
        site.handle(std::string("quorel/") + s + "/instrument", R"({"state":"connected"})", At(0));
        site.handle(std::string("quorel/") + s + "/identity", std::string(R"({"id":"Quorel SN )") + s + "\"}", At(0));
    }
    EXPECT_EQ(recorders.message(LANGUAGE_ENGLISH), "");
    for (int i = 1; i <= 20000 && recorders.message(LANGUAGE_ENGLISH).empty(); ++i) {
        for (const char* s : {"north", "south"})
            site.handle(std::string("quorel/") + s + "/readings", ReadingsBody(i * 1000, 1.0 + (i % 7) * 0.1, 0.5),
                        At(i * 1000));
        recorders.pass();
    }
    const std::string why = recorders.message(LANGUAGE_ENGLISH);
    EXPECT_TRUE(why.rfind("north: ", 0) == 0 || why.rfind("south: ", 0) == 0) << why;
    EXPECT_NE(why.find("full"), std::string::npos) << why;
    recorders.closeAll(At(30'000'000));
}

// ---- against a real broker, with the window ----

class ConsoleBroker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "console_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    }
    void SetUp() override
    {
        port = tk::FreeLoopbackPort();
        broker = std::make_unique<tk::BrokerProcess>(dir.path().toStdString());
        ASSERT_TRUE(broker->start(port));
    }
    std::unique_ptr<tk::BrokerProcess> broker;
    QTemporaryDir dir;
    int port = 0;
};

class ConsolePlan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "console_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    }
};

TEST_F(ConsolePlan, TheFieldMapHasAFixedScaleAndTheRingLooksRound)
{
    // Twelve stations on a ring of 2 km radius, one hit by a storm, the
    // others calm.
    ConsoleFeed feed(Warning(2));
    feed.site().setLog({});
    const double lat0 = 48.1, lon0 = 11.5, radius = 2000.0;
    for (int i = 0; i < 12; ++i) {
        const std::string base = "quorel/s" + std::to_string(i) + "/";
        const double angle = 2 * M_PI * i / 12;
        const double lat = lat0 + radius * std::sin(angle) / 111'320.0;
        const double lon = lon0 + radius * std::cos(angle) / (111'320.0 * std::cos(lat0 * M_PI / 180));
        char location[128];
        std::snprintf(location, sizeof location, R"({"latitude":%.7f,"longitude":%.7f})", lat, lon);
        feed.site().handle(base + "status", "online", At(0));
        feed.site().handle(base + "location", location, At(0));
        feed.site().handle(base + "readings", ReadingsBody(0, 0.05, i == 0 ? 3.5 : 0.1), At(0));
    }
    ConsoleWindow window(feed, LANGUAGE_ENGLISH);
    QCustomPlot* plan = window.plan();
    for (const QSize size : {QSize(1100, 700), QSize(700, 900), QSize(1400, 560)}) {
        window.resize(size);
        window.show();
        window.refresh(At(500));
        QApplication::processEvents();
        plan->replot(QCustomPlot::rpImmediateRefresh);
        ASSERT_TRUE(plan->isVisible());

        // Equal metres per pixel on both axes, every station inside.
        const QRect area = plan->axisRect()->rect();
        const double xPerPixel = plan->xAxis->range().size() / area.width();
        const double yPerPixel = plan->yAxis->range().size() / area.height();
        EXPECT_NEAR(xPerPixel / yPerPixel, 1.0, 0.02) << size.width() << "x" << size.height();
        for (const QCPRange& range : {plan->xAxis->range(), plan->yAxis->range()}) {
            EXPECT_LE(range.lower, -radius) << size.width() << "x" << size.height();
            EXPECT_GE(range.upper, radius) << size.width() << "x" << size.height();
        }
    }

    // A labelled colour scale with a fixed, signed range: white near 0, red
    // for a positive field, blue for a negative one.
    QCPColorScale* scale = nullptr;
    for (QCPLayoutElement* element : plan->plotLayout()->elements(true))
        if (auto* found = qobject_cast<QCPColorScale*>(element)) scale = found;
    ASSERT_NE(scale, nullptr) << "no colour scale";
    EXPECT_TRUE(scale->axis()->label().contains(QStringLiteral("kV/m"))) << scale->axis()->label().toStdString();
    EXPECT_EQ(scale->dataRange(), QCPRange(-4, 4));
    const QCPRange range = scale->dataRange();
    auto colour = [&](double kv) { return QColor(scale->gradient().color(kv, range)); };
    const QColor zero = colour(0.0), calm = colour(0.1), storm = colour(3.5), negative = colour(-3.5);
    EXPECT_GE(std::min({zero.red(), zero.green(), zero.blue()}), 230) << zero.name().toStdString();
    EXPECT_GT(storm.red(), storm.blue() + 100) << storm.name().toStdString();
    EXPECT_GT(negative.blue(), negative.red() + 100) << negative.name().toStdString();
    const int apart = std::abs(calm.red() - storm.red()) + std::abs(calm.green() - storm.green()) +
                      std::abs(calm.blue() - storm.blue());
    EXPECT_GT(apart, 250) << calm.name().toStdString() << " " << storm.name().toStdString();
}

TEST_F(ConsoleBroker, RowsFromPublishingStationsAndALastWill)
{
    // A station publishing through the program's own publisher.
    publish::PublisherSettings ps;
    ps.mqtt.enabled = true;
    ps.mqtt.station = "north";
    ps.mqtt.address = {false, "127.0.0.1", port};
    ps.mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(port);
    ps.location = publish::StationLocation{47.5, 9.75, "Roof"};
    publish::MqttPublisher north(ps);
    north.start();
    north.onConnected(Identity{At(0), "Quorel SN 001", "/dev/ttyUSB0"});

    // A second station that will die without a word: the broker then
    // publishes its last will.
    mosquitto* south = mosquitto_new("south-station", true, nullptr);
    ASSERT_NE(south, nullptr);
    ASSERT_EQ(mosquitto_will_set(south, "quorel/south/status", 7, "offline", 1, true), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(mosquitto_connect(south, "127.0.0.1", port, 5), MOSQ_ERR_SUCCESS);
    auto publishSouth = [&](const char* leaf, const std::string& body, bool retain) {
        mosquitto_publish(south, nullptr, (std::string("quorel/south/") + leaf).c_str(), static_cast<int>(body.size()),
                          body.data(), 1, retain);
        mosquitto_loop(south, 50, 1);
    };
    publishSouth("status", "online", true);
    publishSouth("instrument", R"({"state":"connected"})", true);
    publishSouth("location", R"({"latitude":48.1,"longitude":11.5,"label":"Mast"})", true);

    ConsoleFeed feed(Warning(2));
    feed.site().setLog({});
    AlarmLog alarms;
    feed.site().addAlarmListener(&alarms);
    BrokerSettings bs;
    bs.host = "127.0.0.1";
    bs.port = port;
    ASSERT_TRUE(feed.start(bs));
    ConsoleWindow window(feed, LANGUAGE_ENGLISH);
    window.show();

    std::int64_t ms = 0;
    bool southAlive = true;
    auto pass = [&] {
        ms += 100;
        for (int i = 0; i < 3; ++i) north.onReading([&] {
            Reading r;
            r.time = At(ms * 11 + i * 400);
            r.negativeField = {1.5, 0};
            r.positiveField = {0.7, 0};
            r.discharge = {0.0, 0};
            return r;
        }());
        if (southAlive) publishSouth("readings", ReadingsBody(ms, 1.2, 0.4), false);
        feed.pass(At(ms));
        window.refresh(At(ms));
        QApplication::processEvents();
    };
    ASSERT_TRUE(tk::WaitUntil(
        [&] {
            pass();
            const auto& st = feed.site().stations();
            return st.size() == 2 && st.count("north") && st.at("north").last && st.count("south") &&
                   st.at("south").last;
        },
        kWaitMs))
        << "client state " << static_cast<int>(feed.state()) << ", stations " << feed.site().stations().size()
        << ", refused " << feed.site().refusedTotal() << ", north " << north.baseTopic();
    StationModel* model = window.model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->stationAt(0), "north");
    EXPECT_EQ(model->cell(0, StationModel::Status), QStringLiteral("online"));
    EXPECT_EQ(model->cell(0, StationModel::Link), QStringLiteral("connected"));
    EXPECT_TRUE(model->cell(0, StationModel::Negative).startsWith(QStringLiteral("-1.50 kV/m"))) << model->cell(0, StationModel::Negative).toStdString();
    EXPECT_EQ(model->cell(1, StationModel::Name), QStringLiteral("south (Mast)"));
    ASSERT_TRUE(feed.site().stations().at("north").location.has_value()) << "the retained location after connecting";
    EXPECT_EQ(feed.site().stations().at("north").location->label, "Roof");
    // The plan is redrawn once a (virtual) second: a position that came after
    // the last redraw shows with the next.
    EXPECT_TRUE(tk::WaitUntil(
        [&] {
            pass();
            return window.plan()->isVisible();
        },
        kWaitMs))
        << "a station with a position shows the plan";
    EXPECT_EQ(window.table()->accessibleName(), QStringLiteral("Stations of the site"));

    // South dies: its last will arrives, a station alarm starts, its row comes first.
    southAlive = false;
    mosquitto_destroy(south);
    ASSERT_TRUE(tk::WaitUntil(
        [&] {
            pass();
            return feed.site().stations().at("south").status == StationStatus::LastWill;
        },
        kWaitMs));
    ASSERT_EQ(alarms.started.size(), 1u);
    EXPECT_EQ(alarms.started[0].station, "south");
    pass();
    EXPECT_EQ(model->stationAt(0), "south");
    EXPECT_EQ(model->cell(0, StationModel::Alarms), QStringLiteral("station offline"));
    EXPECT_TRUE(model->cell(0, StationModel::Negative).startsWith(QStringLiteral("stale: ")));
    north.stop(500);
    feed.stop();
}

TEST_F(ConsoleBroker, SettingsDialogGivesTheKeysAndRefusesABadPrefix)
{
    ConsoleSettings current;
    current.siteWarningStations = 4;
    ConsoleDialog dialog(current, LANGUAGE_FRENCH);
    EXPECT_EQ(dialog.stationsBox()->value(), 4);
    dialog.prefixEdit()->setText("site/#");
    EXPECT_FALSE(dialog.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    dialog.prefixEdit()->setText("site/b");
    EXPECT_TRUE(dialog.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    dialog.siteWarningBox()->setChecked(true);
    const ConsoleSettings v = dialog.values();
    EXPECT_EQ(v.prefix, "site/b");
    EXPECT_TRUE(v.siteWarning);
    EXPECT_EQ(dialog.stationsBox()->accessibleName(), QString::fromUtf8(text::stationsLabel.In(LANGUAGE_FRENCH)));
}

}  // namespace
