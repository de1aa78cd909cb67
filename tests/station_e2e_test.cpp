// The station service `quorel --station` as the operator runs it: a child
// process without any display, reading quorel-sim on a pseudo-terminal and
// publishing to a Mosquitto broker on a loopback port, recording into a
// history database under its own XDG_DATA_HOME.
//
// The simulator's pseudo-terminal gets a new path with every start, so the
// service is given a symbolic link as its port: a lost instrument is a
// simulator that ends, and the instrument answers again when a new simulator
// runs and the link points to it, as a USB bridge that comes back under its
// stable /dev/serial/by-id name.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/console_recording.h"
#include "console/feed.h"
#include "history/store.h"
#include "publish/config.h"
#include "publish/testkit.h"
#include "tests/support/notify_socket.h"
#include "tests/support/http_standin.h"
#include "tests/support/service_process.h"
#include "tests/support/simulator.h"

extern char** environ;

namespace tk = quorel::publish::testkit;
using quorel::testing::BuildDirectory;
using quorel::testing::ReadFile;
using quorel::testing::ServiceProcess;

namespace {

constexpr int kWaitMs = 20000;
constexpr const char* kIdentity = "Quorel Mill-2 SN123 V1.2";  // the simulator's ID reply

QJsonObject Json(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class StationService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = tk::FreeLoopbackPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        service.Kill();
        simulator.Stop();
        broker.stop();
    }

    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string Broker() const { return "mqtt://127.0.0.1:" + std::to_string(port); }
    std::string Link() const { return Path("instrument"); }
    std::string Config() const { return Path("station.conf"); }

    void WriteConfig(const std::string& text)
    {
        std::ofstream out(Config());
        out << text;
    }
    // Starts a simulator and points the service's port link at it.
    void StartSimulator()
    {
        ASSERT_TRUE(simulator.Start(Simulator_Program())) << "quorel-sim gave no pty path";
        const std::string fresh = Link() + ".new";
        std::remove(fresh.c_str());
        ASSERT_EQ(symlink(simulator.Port().c_str(), fresh.c_str()), 0);
        ASSERT_EQ(std::rename(fresh.c_str(), Link().c_str()), 0);
    }
    // Broker, simulator and a subscriber on the station's topics, then the
    // service on them.
    void StartAll()
    {
        ASSERT_TRUE(broker.start(port)) << broker.log();
        ASSERT_TRUE(live.connect(port, "quorel/test/#"));
        StartSimulator();
        WriteConfig("[Station]\nport = " + Link() + "\n\n[Mqtt]\ninterval = 1\n");
        ASSERT_TRUE(service.Start({"--station", "--config", Config(), "--port", Link(), "--broker", Broker(),
                                   "--name", "test"}));
    }

    // The body of the last message on `topic` that satisfies `accept`.
    bool WaitForMessage(const std::string& topic, const std::function<bool(const QJsonObject&)>& accept,
                        int timeoutMs = kWaitMs)
    {
        return live.waitFor(
            [&](const std::vector<tk::Received>& all) {
                for (const auto& m : all)
                    if (m.topic == topic && accept(Json(m.payload))) return true;
                return false;
            },
            timeoutMs);
    }
    std::size_t Count(const std::string& topic) const { return live.on(topic).size(); }
    std::string Last(const std::string& topic) const
    {
        const auto all = live.on(topic);
        return all.empty() ? std::string() : all.back().payload;
    }

    QTemporaryDir dir;
    int port = 0;
    tk::BrokerProcess broker{dir.path().toStdString()};
    tk::Subscriber live;
    SimulatorProcess simulator;
    ServiceProcess service{dir.path().toStdString()};
};

bool IsReadings(const QJsonObject& o)
{
    const QJsonObject positive = o["positiveField"].toObject();
    const QJsonObject negative = o["negativeField"].toObject();
    return o["count"].toInt() > 0 && positive["value"].isDouble() && negative["value"].isDouble() &&
           positive["value"].toDouble() >= 0.0 && positive["value"].toDouble() <= 4.5;
}

TEST_F(StationService, PublishesTheInstrumentRecordsItAndEndsCleanlyOnSigterm)
{
    StartAll();
    ASSERT_TRUE(live.waitForPayload("quorel/test/status", "online", kWaitMs)) << service.Err();
    ASSERT_TRUE(WaitForMessage("quorel/test/identity",
                               [&](const QJsonObject& o) {
                                   return o["id"].toString().toStdString() == kIdentity &&
                                          o["port"].toString().toStdString() == Link();
                               }))
        << Last("quorel/test/identity") << "\n" << service.Err();
    ASSERT_TRUE(WaitForMessage("quorel/test/instrument",
                               [](const QJsonObject& o) { return o["state"].toString() == "connected"; }))
        << Last("quorel/test/instrument");
    // Readings keep coming, one message per interval.
    ASSERT_TRUE(live.waitFor(
        [&](const std::vector<tk::Received>&) {
            int good = 0;
            for (const auto& m : live.on("quorel/test/readings")) good += IsReadings(Json(m.payload)) ? 1 : 0;
            return good >= 3;
        },
        kWaitMs))
        << Last("quorel/test/readings") << "\n" << service.Err();
    EXPECT_TRUE(service.Out().empty()) << service.Out();

    // A subscriber that comes later finds the retained states.
    tk::Subscriber later;
    ASSERT_TRUE(later.connect(port, "quorel/test/#"));
    ASSERT_TRUE(later.waitFor(
        [](const std::vector<tk::Received>& all) {
            int retained = 0;
            for (const auto& m : all)
                if (m.retain && ((m.topic == "quorel/test/status" && m.payload == "online") ||
                                 m.topic == "quorel/test/identity"))
                    ++retained;
            return retained == 2;
        },
        kWaitMs));

    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    EXPECT_TRUE(live.waitForPayload("quorel/test/status", "offline", kWaitMs));
    EXPECT_NE(service.Err().find("stopped"), std::string::npos) << service.Err();

    // What it read is in the history under the instrument's identity.
    quorel::history::Store store(Path("data") + "/Kelmo/Quorel/history.sqlite");
    ASSERT_TRUE(store.isOpen()) << store.errorText(1);
    const auto instruments = store.instruments();
    ASSERT_EQ(instruments, std::vector<std::string>{kIdentity});
    const auto rows = store.rows(kIdentity, quorel::history::Tier::Raw, 0, INT64_MAX, 100000);
    EXPECT_GE(rows.size(), 10u);
    for (const auto& row : rows) ASSERT_TRUE(row.positive.has_value());
}

// Under a unit of Type=notify with a watchdog: ready, fed from the main
// loop, silent while that loop is held (the process stopped), fed again when
// it goes on, stopping on SIGTERM. A watchdog of 0.4 s is fed every 0.1 s.
TEST_F(StationService, TellsSystemdItIsReadyAndFeedsTheWatchdogOnlyWhileItsLoopRuns)
{
    NotifySocket notify(Path("notify"));
    ASSERT_TRUE(notify.ok());
    ASSERT_TRUE(broker.start(port)) << broker.log();
    StartSimulator();
    WriteConfig("[Station]\nport = " + Link() + "\n\n[Mqtt]\ninterval = 1\n");
    // Only the service gets the socket: the broker would announce itself too.
    setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    const bool started = service.Start({"--config", Config(), "--broker", Broker(), "--name", "test"},
                                       "quorel-station");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(started);

    std::vector<std::string> seen;
    const auto waitFor = [&](const std::function<bool(const std::string&)>& accept) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            const auto message = notify.Receive(100);
            if (!message) continue;
            seen.push_back(*message);
            if (accept(*message)) return true;
        }
        return false;
    };
    const auto is = [](const char* text) { return [text](const std::string& m) { return m == text; }; };
    ASSERT_TRUE(waitFor(is("READY=1"))) << service.Err();
    ASSERT_TRUE(waitFor([](const std::string& m) {
        return m == "STATUS=instrument connected, broker connected, no alarm";
    })) << ::testing::PrintToString(seen) << service.Err();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(waitFor(is("WATCHDOG=1")));

    // Held: once the process has stopped, nothing more comes.
    service.Signal(SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(service.Pid(), &status, WUNTRACED), service.Pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    notify.Drain();
    EXPECT_EQ(notify.Receive(600), std::nullopt);  // six feeds' time

    service.Signal(SIGCONT);
    EXPECT_TRUE(waitFor(is("WATCHDOG=1")));
    service.Signal(SIGTERM);
    EXPECT_TRUE(waitFor(is("STOPPING=1"))) << ::testing::PrintToString(seen);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    // READY=1 came once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "READY=1"), 1);
}

// The lightning warning end to end, as it is on by default: a cell growing
// over the station (the simulator's thunderstorm ten times faster, its
// first flash about 90 s in) raises a watch and then a warning, published
// with the flashes counted; each flash goes out on its own topic;
// the history holds the flashes and both levels in the alarm log.
TEST_F(StationService, WarnsOfAThunderstormPublishesItsFlashesAndRecordsThem)
{
    ASSERT_TRUE(broker.start(port)) << broker.log();
    ASSERT_TRUE(live.connect(port, "quorel/test/#"));
    ASSERT_TRUE(simulator.Start(Simulator_Program(), {"--course", "thunderstorm", "--seed", "28", "--miss", "0",
                                                       "--speed", "0", "--time-scale", "10"}));
    WriteConfig("[Mqtt]\ninterval = 1\n");
    ASSERT_TRUE(service.Start({"--station", "--config", Config(), "--port", simulator.Port(), "--broker", Broker(),
                               "--name", "test"}));
    constexpr int kStormMs = 240'000;
    ASSERT_TRUE(WaitForMessage(
        "quorel/test/warning",
        [](const QJsonObject& o) { return o["level"].toInt() == 2 && o["flashes10min"].toInt() >= 1; }, kStormMs))
        << Last("quorel/test/warning") << "\n" << service.Err();
    ASSERT_TRUE(live.waitFor([&](const std::vector<tk::Received>&) { return Count("quorel/test/flashes") >= 3; },
                             kStormMs));
    int watches = 0;
    for (const auto& m : live.on("quorel/test/warning")) watches += Json(m.payload)["level"].toInt() == 1 ? 1 : 0;
    EXPECT_GE(watches, 1) << "a watch before the warning";
    for (const auto& m : live.on("quorel/test/flashes")) {
        const QJsonObject f = Json(m.payload);
        EXPECT_TRUE(f["stepKvPerM"].isDouble()) << m.payload;
        EXPECT_TRUE(f["distance"].toString() == "near" || f["distance"].toString() == "medium" ||
                    f["distance"].toString() == "distant")
            << m.payload;
    }
    EXPECT_NE(service.Err().find("lightning warning: level 2 (warning)"), std::string::npos) << service.Err();

    service.Signal(SIGTERM);
    ASSERT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    quorel::history::Store store(Path("data") + "/Kelmo/Quorel/history.sqlite");
    ASSERT_TRUE(store.isOpen()) << store.errorText(1);
    EXPECT_GE(store.flashes(kIdentity, 0, INT64_MAX).size(), 3u);
    std::vector<std::string> kinds;
    for (const auto& entry : store.alarmLog(0, INT64_MAX))
        if (entry.instrument == kIdentity) kinds.push_back(entry.kind);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "watch"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "warning"), kinds.end());
}

TEST_F(StationService, ReportsALostInstrumentAndTakesItBackByItself)
{
    StartAll();
    ASSERT_TRUE(WaitForMessage("quorel/test/instrument",
                               [](const QJsonObject& o) { return o["state"].toString() == "connected"; }))
        << service.Err();
    ASSERT_TRUE(WaitForMessage("quorel/test/readings", IsReadings)) << service.Err();

    // The instrument goes away.
    simulator.Stop();
    ASSERT_TRUE(WaitForMessage("quorel/test/instrument",
                               [](const QJsonObject& o) {
                                   return o["state"].toString() == "linkLost" && !o["message"].toString().isEmpty();
                               }))
        << Last("quorel/test/instrument") << "\n" << service.Err();
    EXPECT_TRUE(service.WaitForLog("instrument lost", kWaitMs)) << service.Err();
    EXPECT_TRUE(service.Running());
    EXPECT_EQ(Last("quorel/test/status"), "online");

    // It answers again on the same port: the service opens it by itself.
    live.clear();
    StartSimulator();
    ASSERT_TRUE(WaitForMessage("quorel/test/instrument",
                               [](const QJsonObject& o) { return o["state"].toString() == "connected"; }))
        << Last("quorel/test/instrument") << "\n" << service.Err();
    EXPECT_TRUE(service.WaitForLog("instrument back on", kWaitMs)) << service.Err();
    // Lost and back once each, in the wording of a service.
    const std::string err = service.Err();
    EXPECT_EQ(err.find("instrument lost"), err.rfind("instrument lost")) << err;
    EXPECT_EQ(err.find("select it anew"), std::string::npos) << err;
    EXPECT_TRUE(WaitForMessage("quorel/test/identity", [](const QJsonObject& o) {
        return o["id"].toString().toStdString() == kIdentity;
    }));
    EXPECT_TRUE(WaitForMessage("quorel/test/readings", IsReadings)) << service.Err();

    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
}

// A station with notifications: its alarm and its lost instrument reach a
// webhook; the channels' state is retained under …/delivery.
TEST_F(StationService, TellsAWebhookOfItsAlarmAndItsLostInstrument)
{
    quorel::testing::HttpStandIn hook;
    ASSERT_TRUE(broker.start(port)) << broker.log();
    ASSERT_TRUE(live.connect(port, "quorel/test/#"));
    ASSERT_TRUE(simulator.Start(Simulator_Program(), {"--course", "storm"}));
    WriteConfig("[Mqtt]\ninterval = 1\n\n[Alarms]\npositiveField/enabled = true\npositiveField/setpoint = 0.30\n"
                "positiveField/delaySeconds = 0\n\n[Notify]\nwebhookUrls = " + hook.url("/node-red/s3cr3t") + "\n");
    ASSERT_TRUE(service.Start({"--station", "--config", Config(), "--port", simulator.Port(), "--broker", Broker(),
                               "--name", "test"}));
    auto posted = [&](const std::string& event, const std::string& part) {
        return tk::WaitUntil(
            [&] {
                for (const auto& request : hook.requests())
                    if (request.body.find("\"event\":\"" + event + "\"") != std::string::npos &&
                        request.body.find(part) != std::string::npos)
                        return true;
                return false;
            },
            kWaitMs);
    };
    EXPECT_TRUE(posted("alarmStarted", "\"kind\":\"positiveField\"")) << service.Err();
    EXPECT_TRUE(WaitForMessage("quorel/test/delivery", [](const QJsonObject& o) {
        const QJsonObject channel = o["channels"].toArray().at(0).toObject();
        return channel["channel"].toString() == "webhook 1" && channel["state"].toString() == "ok" &&
               channel["since"].isString() && channel["dropped"].toInt(-1) == 0;
    })) << Last("quorel/test/delivery");
    simulator.Stop();
    EXPECT_TRUE(posted("stationFault", "instrument lost")) << service.Err();
    const auto requests = hook.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/node-red/s3cr3t");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // The webhook's secret path is nowhere else.
    EXPECT_EQ(service.Err().find("s3cr3t"), std::string::npos) << service.Err();
    EXPECT_EQ(Last("quorel/test/delivery").find("s3cr3t"), std::string::npos);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
}

// The files a process has mapped (its libraries and plugins among them).
std::vector<std::string> MappedFiles(pid_t pid)
{
    std::vector<std::string> files;
    std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos) files.push_back(line.substr(path));
    }
    return files;
}

TEST_F(StationService, MapsNothingOfTheDesktopWhicheverWayItIsStarted)
{
    ASSERT_TRUE(broker.start(port)) << broker.log();
    ASSERT_TRUE(live.connect(port, "quorel/test/#"));
    WriteConfig("[Mqtt]\ninterval = 1\n");
    struct Way {
        std::string program;
        std::vector<std::string> options;
    };
    const std::vector<std::string> common{"--config", Config(), "--port", Link(), "--broker", Broker(), "--name",
                                          "test"};
    std::vector<Way> ways{{"quorel-station", common}, {"quorel", common}};
    ways[1].options.insert(ways[1].options.begin(), "--station");
    for (const Way& way : ways) {
        SCOPED_TRACE(way.program);
        simulator.Stop();
        StartSimulator();
        live.clear();
        ASSERT_TRUE(service.Start(way.options, way.program));
        // Connected and publishing: every library and plugin it loads is in.
        ASSERT_TRUE(WaitForMessage("quorel/test/readings", IsReadings)) << service.Err();

        const std::vector<std::string> files = MappedFiles(service.Pid());
        bool core = false;
        for (const std::string& file : files) {
            core = core || file.find("/libQt6Core.so") != std::string::npos;
            for (const char* desktop : {"/libQt6Gui.so", "/libQt6Widgets.so", "/libxcb", "/libX11.so",
                                        "/libwayland-", "/libQt6PrintSupport.so", "/libQt6UiTools.so",
                                        "/libqcustomplot", "/platforms/"})
                EXPECT_EQ(file.find(desktop), std::string::npos) << file;
        }
        EXPECT_TRUE(core) << "no Qt Core among " << files.size() << " mapped files";

        service.Signal(SIGTERM);
        EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    }
}

// Without an instrument and without a name the station still tells the
// broker it is there, under the host's name, with its instrument closed,
// and says on stderr that it found no bridge and keeps looking.
TEST_F(StationService, WithoutAnInstrumentConnectsUnderTheHostNameAndSaysItKeepsLooking)
{
    ASSERT_TRUE(broker.start(port)) << broker.log();
    ASSERT_TRUE(live.connect(port, "quorel/#"));
    WriteConfig("[Mqtt]\ninterval = 1\n");
    ASSERT_TRUE(service.Start({"--station", "--config", Config(), "--broker", Broker()}));
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string base = "quorel/" + quorel::publish::TopicSafeName(host, "quorel");
    EXPECT_TRUE(live.waitForPayload(base + "/status", "online", kWaitMs)) << service.Err();
    EXPECT_TRUE(WaitForMessage(base + "/instrument",
                               [](const QJsonObject& o) { return o["state"].toString() == "closed"; }))
        << Last(base + "/instrument") << "\n" << service.Err();
    EXPECT_TRUE(service.WaitForLog("no instrument on the first FTDI bridge (no FTDI bridge attached); trying again",
                                   kWaitMs))
        << service.Err();
    EXPECT_TRUE(service.WaitForLog("MQTT: connected to the broker", kWaitMs)) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
}

// A broker that is not there, then one that comes: each state once, with
// its cause.
TEST_F(StationService, SaysWhyTheBrokerIsNotReachedAndWhenItIsBack)
{
    StartSimulator();
    WriteConfig("[Mqtt]\ninterval = 1\n");
    ASSERT_TRUE(service.Start({"--station", "--config", Config(), "--port", Link(), "--broker", Broker(), "--name",
                               "test"}));
    EXPECT_TRUE(service.WaitForLog("MQTT: broker not reachable, retrying", kWaitMs)) << service.Err();
    EXPECT_TRUE(service.WaitForLog("instrument connected on " + Link() + ": " + kIdentity, kWaitMs))
        << service.Err();
    ASSERT_TRUE(broker.start(port)) << broker.log();
    EXPECT_TRUE(service.WaitForLog("MQTT: connected to the broker", kWaitMs * 4)) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    const std::string err = service.Err();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("broker not reachable"), 1u) << err;
    EXPECT_EQ(count("connected to the broker"), 1u) << err;
}

TEST_F(StationService, RefusesBadOptionsAndConfigurationsAtOnceWithStatusTwo)
{
    struct Case {
        const char* what;
        std::string config;  // empty: no --config
        std::vector<std::string> options;
        std::string said;    // part of the message on stderr
    };
    const std::string missing = Path("missing.conf");
    const std::vector<Case> cases{
        {"unknown option", "", {"--station", "--frobnicate"}, "--frobnicate"},
        {"option without value", "", {"--station", "--port"}, "--port"},
        {"broker address", "", {"--station", "--broker", "http://127.0.0.1:1"}, "http://127.0.0.1:1"},
        {"missing file", "", {"--station", "--config", missing}, missing},
        {"unknown key", "[Station]\nport = /dev/null\nspeed = 9600\n", {"--station"}, "speed"},
        {"bad interval", "[Mqtt]\nenabled = true\nbroker = mqtt://127.0.0.1:1\ninterval = 0\n", {"--station"},
         "interval"},
        {"publishing without broker", "[Mqtt]\nenabled = true\n", {"--station"}, "broker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = c.options;
        if (!c.config.empty()) {
            WriteConfig(c.config);
            options.push_back("--config");
            options.push_back(Config());
        }
        ASSERT_TRUE(service.Start(options));
        EXPECT_EQ(service.WaitExit(kWaitMs), 2) << service.Err();
        const std::string err = service.Err();
        EXPECT_NE(err.find("quorel: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_TRUE(service.Out().empty()) << service.Out();
    }

    ASSERT_TRUE(service.Start({"--help"}));
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    const std::string help = service.Out();
    for (const char* option : {"--station", "--config", "--port", "--broker", "--prefix", "--name", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option << " missing in:\n" << help;
}

// Two station services against two storm simulators, watched by a site
// console as the desktop program runs it: both rows, their positions, the
// site warning when both are in a high-field alarm, both stations recorded
// in the console's history; then one station dies (its last will), which
// raises a station alarm and ends the site warning.
struct ConsoleAlarms : quorel::console::SiteAlarmListener {
    void siteAlarmStarted(const quorel::console::SiteAlarmEvent& e) override { started.push_back(e); }
    void siteAlarmCleared(const quorel::console::SiteAlarmEvent& e) override { cleared.push_back(e); }
    std::vector<quorel::console::SiteAlarmEvent> started, cleared;
};

TEST_F(StationService, SiteConsoleWatchesTwoStationServicesAndWarnsForTheSite)
{
    namespace qc = quorel::console;
    ASSERT_TRUE(broker.start(port)) << broker.log();
    ASSERT_TRUE(QDir().mkpath(dir.filePath("south")));
    SimulatorProcess southSimulator;
    ServiceProcess south{Path("south")};
    struct Mill {
        const char* name;
        SimulatorProcess* simulator;
        ServiceProcess* service;
        const char* position;
    };
    const Mill mills[] = {{"north", &simulator, &service, "latitude = 48.1000\nlongitude = 11.5000\n"},
                          {"south", &southSimulator, &south, "latitude = 48.0950\nlongitude = 11.5080\n"}};
    for (const Mill& mill : mills) {
        ASSERT_TRUE(mill.simulator->Start(Simulator_Program(), {"--course", "storm"}));
        const std::string config = Path(mill.name) + ".conf";
        std::ofstream(config) << "[Station]\n" << mill.position << "\n[Mqtt]\ninterval = 1\n\n[Alarms]\n"
                              << "positiveField/enabled = true\npositiveField/setpoint = 0.30\n"
                              << "positiveField/delaySeconds = 0\n";
        ASSERT_TRUE(mill.service->Start({"--station", "--config", config, "--port", mill.simulator->Port(), "--broker",
                                         Broker(), "--name", mill.name}));
    }

    qc::ConsoleSettings settings;
    settings.siteWarning = true;
    settings.siteWarningStations = 2;
    qc::ConsoleFeed feed(settings);
    feed.site().setLog({});
    ConsoleAlarms alarms;
    feed.site().addAlarmListener(&alarms);
    quorel::history::Store store(Path("console.sqlite"));
    ASSERT_TRUE(store.isOpen());
    StationRecorders recorders(store, {});
    feed.site().setStreamListener(&recorders);
    qc::BrokerSettings brokerSettings;
    brokerSettings.host = "127.0.0.1";
    brokerSettings.port = port;
    ASSERT_TRUE(feed.start(brokerSettings));
    auto passUntil = [&](const std::function<bool()>& condition) {
        return tk::WaitUntil(
            [&] {
                feed.pass(quorel::NowHostTime());
                recorders.pass();
                return condition();
            },
            kWaitMs);
    };
    auto siteWarnings = [&](const std::vector<qc::SiteAlarmEvent>& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const qc::SiteAlarmEvent& e) { return e.kind == qc::SiteAlarmKind::SiteWarning; });
    };

    ASSERT_TRUE(passUntil([&] { return siteWarnings(alarms.started) == 1; }))
        << "north: " << service.Err() << "\nsouth: " << south.Err();
    const auto& stations = feed.site().stations();
    ASSERT_EQ(stations.size(), 2u);
    for (const Mill& mill : mills) {
        const qc::Station& station = stations.at(mill.name);
        EXPECT_EQ(station.status, qc::StationStatus::Online) << mill.name;
        EXPECT_EQ(station.link, qc::InstrumentLink::Connected) << mill.name;
        EXPECT_TRUE(station.location.has_value()) << mill.name;
        ASSERT_EQ(station.alarms.size(), 1u) << mill.name;
        EXPECT_EQ(station.alarms[0].key, "positiveField");
    }

    // Both recorded, apart, although the simulators answer with one identity.
    ASSERT_TRUE(passUntil([&] {
        const auto instruments = store.instruments();
        if (instruments.size() != 2) return false;
        for (const std::string& instrument : instruments)
            if (store.rows(instrument, quorel::history::Tier::Raw, 0, INT64_MAX, 100).size() < 3) return false;
        return true;
    })) << store.instruments().size() << " instruments recorded";

    // South dies without a word: the broker gives its last will.
    south.Kill();
    ASSERT_TRUE(passUntil([&] { return stations.at("south").status == qc::StationStatus::LastWill; }));
    ASSERT_TRUE(passUntil([&] { return siteWarnings(alarms.cleared) == 1; })) << "the site warning did not end";
    const auto stationAlarm = std::find_if(alarms.started.begin(), alarms.started.end(), [](const qc::SiteAlarmEvent& e) {
        return e.kind == qc::SiteAlarmKind::Station && e.station == "south";
    });
    EXPECT_NE(stationAlarm, alarms.started.end()) << "no station alarm for the dead station";

    feed.stop();
    feed.site().setStreamListener(nullptr);
    recorders.closeAll(quorel::NowHostTime());
    southSimulator.Stop();
}

}  // namespace
