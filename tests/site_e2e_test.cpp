// quorel-site against a local Mosquitto: stations' messages published to
// the broker, the site's status and level on <prefix>/@site/, one push per
// change to an HTTP stand-in, the level's interval in its history, its last
// will after SIGKILL; --check, --help and --version.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <fstream>
#include <memory>
#include <string>

#include "history/store.h"
#include "publish/testkit.h"
#include "tests/support/http_standin.h"
#include "tests/support/service_process.h"

namespace tk = quorel::publish::testkit;
using quorel::testing::HttpStandIn;
using quorel::testing::ServiceProcess;

namespace {

constexpr int kWaitMs = 20000;

QJsonObject Json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

class SiteService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = tk::FreeLoopbackPort();
        ASSERT_TRUE(broker.start(port)) << broker.log();
        mosquitto_lib_init();
        stations = mosquitto_new("stations", true, nullptr);
        ASSERT_NE(stations, nullptr);
        ASSERT_EQ(mosquitto_connect(stations, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
        ASSERT_EQ(mosquitto_loop_start(stations), MOSQ_ERR_SUCCESS);
        ASSERT_TRUE(site.connect(port, "quorel/@site/#"));
    }
    void TearDown() override
    {
        service.Kill();
        mosquitto_disconnect(stations);
        mosquitto_loop_stop(stations, false);
        mosquitto_destroy(stations);
        broker.stop();
    }

    std::string Config(const std::string& extra = {})
    {
        const std::string path = Folder() + "/site.conf";
        std::ofstream out(path);
        out << "[Site]\nname = Quorel Lab\n[Mqtt]\nbroker = mqtt://127.0.0.1:" << port
            << "\nprefix = quorel\n[Console]\nsiteWarningStations = 2\n[Warning]\ndwellMinutes = 1\n"
            << "[Notify]\nwebhookUrls = " << hook.url("/hook") << "\n[History]\ndatabase = site.sqlite\n[Web]\nlisten =\n"
            << extra;
        return path;
    }
    std::string Folder() const { return dir.path().toStdString(); }

    void Publish(const std::string& topic, const std::string& body)
    {
        ASSERT_EQ(mosquitto_publish(stations, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, true),
                  MOSQ_ERR_SUCCESS);
    }
    void Station(const std::string& name, bool inAlarm)
    {
        const std::string base = "quorel/" + name + "/";
        Publish(base + "status", "online");
        Publish(base + "instrument", R"({"state":"connected","time":"2027-01-15T08:00:00.000Z"})");
        Publish(base + "alarms", std::string(R"({"alarms":{"positiveField":{"active":)") + (inAlarm ? "true" : "false") +
                                     R"(,"since":null,"peak":3.1,"acknowledged":false}}})");
    }
    // The latest @site/warning body once `check` holds for it.
    bool WaitForWarning(const std::function<bool(const QJsonObject&)>& check)
    {
        return site.waitFor(
            [&](const std::vector<tk::Received>& all) {
                for (auto it = all.rbegin(); it != all.rend(); ++it)
                    if (it->topic == "quorel/@site/warning") return check(Json(it->payload));
                return false;
            },
            kWaitMs);
    }

    QTemporaryDir dir;
    int port = 0;
    tk::BrokerProcess broker{dir.path().toStdString()};
    mosquitto* stations = nullptr;
    tk::Subscriber site;
    HttpStandIn hook;
    ServiceProcess service{dir.path().toStdString()};
};

}  // namespace

TEST_F(SiteService, KeepsPublishesRecordsAndPushesTheSiteLevel)
{
    ASSERT_TRUE(service.Start({"--config", Config()}, "quorel-site"));
    ASSERT_TRUE(site.waitForPayload("quorel/@site/status", "online", kWaitMs)) << service.Err();
    ASSERT_TRUE(WaitForWarning([](const QJsonObject& w) { return w["level"].toInt() == 0; })) << service.Err();

    // One station in alarm is not k; the second one is.
    Station("north", true);
    Station("south", false);
    ASSERT_TRUE(WaitForWarning([](const QJsonObject& w) { return w["stationsOnline"].toInt() == 2; }));
    EXPECT_EQ(Json(site.on("quorel/@site/warning").back().payload)["level"].toInt(), 0);
    Station("south", true);
    ASSERT_TRUE(WaitForWarning([](const QJsonObject& w) { return w["level"].toInt() == 2; })) << service.Err();
    const QJsonObject warning = Json(site.on("quorel/@site/warning").back().payload);
    EXPECT_EQ(warning["site"].toString(), "Quorel Lab");
    EXPECT_EQ(warning["reason"].toString(), "stations in alarm");
    EXPECT_EQ(warning["stationsInWarning"].toInt(), 2);
    // Retained: a newcomer hears it at once.
    tk::Subscriber newcomer;
    ASSERT_TRUE(newcomer.connect(port, "quorel/@site/warning"));
    ASSERT_TRUE(newcomer.waitFor([](const auto& all) { return !all.empty(); }, kWaitMs));
    EXPECT_TRUE(newcomer.messages().front().retain);
    EXPECT_EQ(Json(newcomer.messages().front().payload)["level"].toInt(), 2);
    ASSERT_TRUE(hook.waitForRequests(1)) << service.Err();
    const QJsonObject push = Json(hook.requests()[0].body);
    EXPECT_EQ(push["event"].toString(), "warning");
    EXPECT_EQ(push["station"].toString(), "Quorel Lab");
    EXPECT_EQ(push["reason"].toString(), "stations in alarm");

    // A station gone: pushed once; the site's level holds through its dwell.
    Publish("quorel/north/status", "offline");
    ASSERT_TRUE(hook.waitForRequests(2)) << service.Err();
    const QJsonObject fault = Json(hook.requests()[1].body);
    EXPECT_EQ(fault["event"].toString(), "stationFault");
    EXPECT_EQ(fault["reason"].toString(), "north: offline");
    ASSERT_TRUE(WaitForWarning([](const QJsonObject& w) { return w["stationsOnline"].toInt() == 1; }));
    EXPECT_EQ(Json(site.on("quorel/@site/warning").back().payload)["level"].toInt(), 2);

    // An orderly stop: "offline", the interval closed in the history.
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    EXPECT_TRUE(site.waitForPayload("quorel/@site/status", "offline", kWaitMs));
    EXPECT_EQ(hook.requests().size(), 2u);
    const std::string journal = service.Err();
    // Each change once.
    ASSERT_NE(journal.find("site Quorel Lab: Site: Warning"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("site Quorel Lab: Site: Warning"), journal.rfind("site Quorel Lab: Site: Warning")) << journal;
    EXPECT_NE(journal.find("station north: offline"), std::string::npos) << journal;

    quorel::history::Store store(Folder() + "/site.sqlite");
    ASSERT_TRUE(store.isOpen());
    const auto log = store.alarmLog(0, INT64_MAX / 2, 100);
    const auto level = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.kind == "warning"; });
    ASSERT_NE(level, log.end());
    EXPECT_EQ(level->site, "Quorel Lab");
    EXPECT_EQ(level->peak, 2);
    EXPECT_TRUE(level->endUtcMs.has_value());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& e) { return e.kind == "siteWarning"; }));
}

// No station at all: the network's flashes alone raise the site's level
// through the one warning engine placed at the site's centre; its flashes
// and the feed's state are published; an adapter that ends makes the feed
// lost and the level holds (the engine's own tests cover the dwell).
TEST_F(SiteService, HearsTheLightningNetwork)
{
    const std::string adapter = Folder() + "/adapter.sh";
    {
        std::ofstream out(adapter);
        // One flash 0.6 km east of the centre, now, then the adapter ends.
        out << "#!/bin/sh\necho \"{\\\"time\\\":$(date +%s%N),\\\"lat\\\":46.95,\\\"lon\\\":7.458}\"\n";
    }
    const std::string config = Config("[Lightning]\nsource = command:/bin/sh " + adapter + "\n");
    ASSERT_TRUE(service.Start({"--config", config, "--site", "46.95,7.45"}, "quorel-site"));
    ASSERT_TRUE(WaitForWarning([](const QJsonObject& w) { return w["level"].toInt() == 2; })) << service.Err();
    const QJsonObject warning = Json(site.on("quorel/@site/warning").back().payload);
    EXPECT_EQ(warning["reason"].toString(), "lightning within the area");
    EXPECT_EQ(warning["stationsOnline"].toInt(), 0);
    // The feed's state on its own topic, as the station's: connecting, then
    // lost with the flash counted when the adapter ends (within one pass).
    auto seen = [&](const char* state, int flashes) {
        return site.waitFor(
            [&](const std::vector<tk::Received>& all) {
                return std::any_of(all.begin(), all.end(), [&](const tk::Received& m) {
                    const QJsonObject o = Json(m.payload);
                    return m.topic == "quorel/@site/lightning" && o["state"].toString() == state &&
                           o["flashes10min"].toInt() >= flashes;
                });
            },
            kWaitMs);
    };
    EXPECT_TRUE(seen("connecting", 0)) << service.Err();
    EXPECT_TRUE(seen("lost", 1)) << service.Err();
    EXPECT_EQ(Json(site.on("quorel/@site/warning").back().payload)["level"].toInt(), 2);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(kWaitMs), 0) << service.Err();
    EXPECT_NE(service.Err().find("lightning network from command:"), std::string::npos) << service.Err();
}

TEST_F(SiteService, ItsLastWillSaysOfflineWhenKilled)
{
    ASSERT_TRUE(service.Start({"--config", Config()}, "quorel-site"));
    ASSERT_TRUE(site.waitForPayload("quorel/@site/status", "online", kWaitMs)) << service.Err();
    service.Signal(SIGKILL);
    EXPECT_EQ(service.WaitExit(kWaitMs), -2);
    EXPECT_TRUE(site.waitForPayload("quorel/@site/status", "offline", kWaitMs));
}

TEST_F(SiteService, CheckHelpAndVersion)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string extra;
        int status;
        std::string says;
    };
    const std::string good = Config();
    const Case cases[] = {
        {{"--check", "--config", good}, {}, 0, "site \"Quorel Lab\": watches quorel/+ on mqtt://127.0.0.1"},
        {{"--check", "--config", good, "--site", "48.1,11.5", "--web", "[::1]:9000"}, {}, 0, "centre 48.10000,11.50000"},
        {{"--check", "--config", "CONFIG"}, "[Console]\nstaleIntervals = 0\n", 2, "[Console] staleIntervals = \"0\""},
        {{"--check", "--config", "CONFIG"}, "[Site]\nnmae = x\n", 2, "unknown key"},
        {{"--check", "--config", good, "--site", "91,0"}, {}, 2, "--site expects LAT,LON"},
        {{"--check", "--config", Folder() + "/missing.conf"}, {}, 2, "missing.conf"},
        {{"--help"}, {}, 0, "Usage: quorel-site [OPTIONS]"},
        {{"--version"}, {}, 0, "quorel-site "},
        {{"--frobnicate"}, {}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        if (!c.extra.empty()) {
            // A group given twice is merged by the reader: the extra lines in a file of their own.
            const std::string path = Folder() + "/extra.conf";
            std::ofstream(path) << "[Mqtt]\nbroker = mqtt://127.0.0.1:" << port << "\n" << c.extra;
            for (std::string& a : arguments)
                if (a == "CONFIG") a = path;
        }
        ASSERT_TRUE(service.Start(arguments, "quorel-site"));
        EXPECT_EQ(service.WaitExit(kWaitMs), c.status) << c.arguments[0] << "\n" << service.Out() << service.Err();
        EXPECT_NE((service.Out() + service.Err()).find(c.says), std::string::npos)
            << c.says << "\n" << service.Out() << service.Err();
    }
}
