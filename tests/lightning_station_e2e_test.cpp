// The station service with a lightning network on MQTT: a Mosquitto the
// test starts, the service as a child process subscribed to the network's
// topic and publishing to the same broker. A flash in the community relay's
// format arrives as a flash and the service publishes its feed live;
// refused keys are named; the service's history keeps the flash with its
// distance from the station. (Lost after the keepalive is tested on the
// feed's injected clock: the service keeps the system's.)
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "publish/testkit.h"
#include "tests/support/sqlite_query.h"

namespace tk = quorel::publish::testkit;

namespace {

constexpr int kWaitMs = 20000;

QString BuildDirectory()
{
    const char* build = std::getenv("QUOREL_BUILD_DIR");
    return QString::fromUtf8(build != nullptr ? build : ".");
}

QJsonObject Json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

class LightningStation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = tk::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(broker.start(port)) << broker.log();
    }
    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(5000);
        }
        broker.stop();
    }

    // Starts quorel-station on a configuration with `lightning` as its [Lightning] group.
    void StartService(const std::string& lightning)
    {
        const QString config = dir.filePath("station.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string text = "[Station]\nport = " + dir.filePath("no-instrument").toStdString() +
                                 "\nname = north\nlatitude = 48.1\nlongitude = 11.5\n"
                                 "[Mqtt]\nenabled = true\nbroker = mqtt://127.0.0.1:" + std::to_string(port) +
                                 "\n[Lightning]\n" + lightning;
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("LANG", "C.UTF-8");
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        service.setProcessEnvironment(env);
        service.setStandardErrorFile(dir.filePath("stderr.txt"));
        service.setStandardOutputFile(QProcess::nullDevice());
        service.start(BuildDirectory() + "/quorel-station", {"--config", config});
        ASSERT_TRUE(service.waitForStarted(kWaitMs));
    }
    std::string Journal() const
    {
        QFile file(dir.filePath("stderr.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    bool WaitForJournal(const std::string& text) const
    {
        return tk::WaitUntil([&] { return Journal().find(text) != std::string::npos; }, kWaitMs);
    }
    // The feed's last published state once `state` (and, if not negative, its flash count).
    bool WaitForFeed(const std::string& state, int flashes = -1)
    {
        return subscriber.waitFor(
            [&](const std::vector<tk::Received>& all) {
                for (auto it = all.rbegin(); it != all.rend(); ++it) {
                    if (it->topic != "quorel/north/lightning") continue;
                    const QJsonObject o = Json(it->payload);
                    return o["state"].toString().toStdString() == state &&
                           (flashes < 0 || o["flashes10min"].toInt() == flashes);
                }
                return false;
            },
            kWaitMs);
    }
    void Publish(const std::string& topic, const std::string& payload)
    {
        const int rc = QProcess::execute("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(port), "-q", "1",
                                                           "-t", QString::fromStdString(topic), "-m",
                                                           QString::fromStdString(payload)});
        ASSERT_EQ(rc, 0);
    }

    QTemporaryDir dir;
    int port = 0;
    tk::BrokerProcess broker{dir.path().toStdString()};
    tk::Subscriber subscriber;
    QProcess service;
};

TEST_F(LightningStation, AFlashOnTheNetworksTopicMakesTheFeedLive)
{
    StartService("source = mqtt://127.0.0.1:" + std::to_string(port) + "/network/flashes/#\nkeepaliveMinutes = 1\n");
    ASSERT_TRUE(subscriber.connect(port, "quorel/north/lightning"));
    ASSERT_TRUE(WaitForFeed("connecting")) << Journal();
    ASSERT_TRUE(WaitForJournal("lightning network from mqtt://127.0.0.1:" + std::to_string(port) + "/network/flashes/#"));

    // The community relay's message as it comes, struck just now, 11 km away.
    const std::string now = std::to_string(QDateTime::currentMSecsSinceEpoch()) + "123456";
    Publish("network/flashes/eu", R"({"time":)" + now + R"(,"lat":48.2,"lon":11.5,"alt":0,"pol":0,"delay":3.1})");
    ASSERT_TRUE(WaitForFeed("live", 1)) << Journal();
    EXPECT_TRUE(WaitForJournal("lightning network: live"));
    const QJsonObject live = Json(subscriber.on("quorel/north/lightning").back().payload);
    EXPECT_TRUE(live["reason"].isNull());
    EXPECT_EQ(live["dropped"].toInt(), 0);
    EXPECT_FALSE(live["since"].toString().isEmpty());

    // The station's history holds it within about a second, 11.1 km from
    // the station's position.
    const std::string history = dir.filePath("data/Kelmo/Quorel/history.sqlite").toStdString();
    const std::string query = "SELECT time_ms, round(distance_km, 1) FROM v_network_flashes";
    const std::vector<std::string> expected = {now.substr(0, now.size() - 6) + "|11.1"};
    EXPECT_TRUE(tk::WaitUntil([&] { return quorel::test::Query(history, query) == expected; }, kWaitMs))
        << quorel::test::Query(history, query).size();

    // A flash 550 km from the station's position is dropped, counted and
    // journalled, and not recorded.
    Publish("network/flashes/eu", R"({"time":)" + now + R"(,"lat":53.1,"lon":11.5})");
    ASSERT_TRUE(WaitForJournal("lightning network: 1 message dropped: beyond the coverage")) << Journal();
    EXPECT_EQ(quorel::test::Query(history, query), expected);
}

TEST_F(LightningStation, RefusedKeysAreNamedAndTheFeedStaysOff)
{
    StartService("source = gopher://example.org/flashes\ncoverageKm = -3\n");
    ASSERT_TRUE(WaitForJournal("[Lightning] source = \"gopher://example.org/flashes\"")) << Journal();
    EXPECT_TRUE(WaitForJournal("[Lightning] coverageKm = \"-3\""));
    ASSERT_TRUE(subscriber.connect(port, "quorel/north/#"));
    ASSERT_TRUE(subscriber.waitForPayload("quorel/north/status", "online", kWaitMs));
    EXPECT_TRUE(subscriber.on("quorel/north/lightning").empty());
    EXPECT_EQ(Journal().find("lightning network from"), std::string::npos);
}

}  // namespace
