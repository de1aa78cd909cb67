// The publisher against a real Mosquitto broker, started by each test on a
// free loopback port: topics and bodies, retained states, the last will,
// reconnection, the bounded queue, TLS and refused credentials.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "publish/publisher.h"
#include "publish/testkit.h"

namespace qp = quorel::publish;
namespace tk = quorel::publish::testkit;

namespace {

constexpr int kWaitMs = 15000;
constexpr std::int64_t kEpochMs = 1'800'000'000'000;  // 2027-01-15

QJsonObject Json(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// A reading `ms` milliseconds into the test's own time line.
quorel::Reading At(std::int64_t ms, std::optional<double> negative, double positive = 0.5, double discharge = 0.0)
{
    quorel::Reading r;
    r.time.utcMs = kEpochMs + ms;
    r.time.monotonicNs = ms * 1'000'000;
    r.negativeField = {negative, 0};
    r.positiveField = {positive, 1};
    r.discharge = {discharge, 0};
    return r;
}

qp::PublisherSettings Settings(const std::string& broker, const std::string& station = "north")
{
    qp::PublisherSettings s;
    s.mqtt.enabled = true;
    s.mqtt.broker = broker;
    s.mqtt.station = station;
    s.reconnectMinSeconds = 1;
    s.reconnectMaxSeconds = 1;
    return s;
}

std::string Url(int port, const char* scheme = "mqtt")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

bool WaitForState(const qp::MqttPublisher& p, qp::MqttState state, int timeoutMs = kWaitMs)
{
    return tk::WaitUntil([&] { return p.status().state == state; }, timeoutMs);
}

class Broker : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = tk::FreeLoopbackPort();
        ASSERT_GT(port, 0);
    }
    void startBroker(const std::string& extra = {}, std::vector<int> waitPorts = {})
    {
        ASSERT_TRUE(broker.start(port, extra, std::move(waitPorts))) << broker.log();
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string persistence() const { return "persistence true\npersistence_location " + path("") + "/\n"; }

    QTemporaryDir dir;
    tk::BrokerProcess broker{dir.path().toStdString()};
    int port = 0;
};

// ---- topics, bodies, retained states; both protocol versions ----

class Protocols : public Broker, public ::testing::WithParamInterface<qp::MqttProtocol> {};

TEST_P(Protocols, TopicsBodiesAndRetainedStates)
{
    startBroker();
    tk::Subscriber live;
    ASSERT_TRUE(live.connect(port, "quorel/#"));

    auto settings = Settings(Url(port));
    settings.mqtt.protocol = GetParam();
    qp::MqttPublisher publisher(settings);
    publisher.start();
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Connected)) << qp::StatusText(publisher.status(), 1);
    EXPECT_EQ(publisher.baseTopic(), "quorel/north");
    ASSERT_TRUE(live.waitForPayload("quorel/north/status", "online", kWaitMs));

    quorel::Identity identity;
    identity.time.utcMs = kEpochMs;
    identity.id = "Mill 2 SN 1234 FW 1.20";
    identity.port = "Quorel simulator";
    publisher.onConnected(identity);
    quorel::DeviceSettings device;
    device.time.utcMs = kEpochMs;
    device.name = "Field north";
    device.timeZone = 1;
    device.summerTime = true;
    publisher.onSettings(device);

    // First interval 0..900 ms: ten readings, the last without a number for
    // the negative field; the climate read once.
    for (int i = 0; i < 10; ++i) {
        auto r = At(i * 100, i == 9 ? std::nullopt : std::optional<double>(-1.0 - i * 0.1), 2.0 + i);
        if (i == 4) {
            r.climateRead = true;
            r.temperature = 21.5;
            r.usbVoltage = 5.02;
        }
        publisher.onReading(r);
    }
    // Second interval: flushed by the link loss.
    for (int i = 10; i < 15; ++i)
        publisher.onReading(At(i * 100, -3.0, 1.0));
    publisher.publishAlarms({{"negativeField.high", true, kEpochMs + 500, -1.9, false}});
    publisher.onLinkLost({{kEpochMs + 1600, 0}, "Link lost", "The instrument stopped answering."});

    ASSERT_TRUE(live.waitFor([](auto& all) {
        int readings = 0;
        for (auto& m : all)
            readings += m.topic == "quorel/north/readings";
        return readings >= 2;
    }, kWaitMs));
    const auto readings = live.on("quorel/north/readings");
    ASSERT_EQ(readings.size(), 2u);
    const QJsonObject first = Json(readings[0].payload);
    EXPECT_FALSE(readings[0].retain);
    EXPECT_EQ(first["count"].toInt(), 10);
    EXPECT_EQ(first["time"].toString(), "2027-01-15T08:00:00.900Z");
    EXPECT_EQ(first["from"].toString(), "2027-01-15T08:00:00.000Z");
    const QJsonObject negative = first["negativeField"].toObject();
    EXPECT_TRUE(negative["value"].isNull());  // latest had no number
    EXPECT_DOUBLE_EQ(negative["min"].toDouble(), -1.8);
    EXPECT_DOUBLE_EQ(negative["max"].toDouble(), -1.0);
    EXPECT_EQ(negative["state"].toInt(), 0);
    const QJsonObject positive = first["positiveField"].toObject();
    EXPECT_DOUBLE_EQ(positive["value"].toDouble(), 11.0);
    EXPECT_DOUBLE_EQ(positive["min"].toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(positive["max"].toDouble(), 11.0);
    EXPECT_EQ(positive["state"].toInt(), 1);
    EXPECT_DOUBLE_EQ(first["temperature"].toDouble(), 21.5);
    EXPECT_TRUE(first["humidity"].isNull());
    EXPECT_DOUBLE_EQ(first["usbVoltage"].toDouble(), 5.02);
    const QJsonObject second = Json(readings[1].payload);
    EXPECT_EQ(second["count"].toInt(), 5);
    EXPECT_DOUBLE_EQ(second["negativeField"].toObject()["value"].toDouble(), -3.0);
    EXPECT_DOUBLE_EQ(second["temperature"].toDouble(), 21.5);  // kept between climate reads

    // A subscriber arriving later gets every state, retained.
    ASSERT_TRUE(live.waitFor([](auto& all) {
        for (auto& m : all)
            if (m.topic == "quorel/north/instrument" && m.payload.find("linkLost") != std::string::npos)
                return true;
        return false;
    }, kWaitMs));
    tk::Subscriber late;
    ASSERT_TRUE(late.connect(port, "quorel/#"));
    ASSERT_TRUE(late.waitFor([](auto& all) { return all.size() >= 5; }, kWaitMs));
    std::map<std::string, tk::Received> retained;
    for (auto& m : late.messages()) {
        EXPECT_TRUE(m.retain) << m.topic;
        retained[m.topic] = m;
    }
    EXPECT_EQ(retained.count("quorel/north/readings"), 0u);
    EXPECT_EQ(retained["quorel/north/status"].payload, "online");
    EXPECT_EQ(Json(retained["quorel/north/identity"].payload)["id"].toString(), "Mill 2 SN 1234 FW 1.20");
    EXPECT_EQ(Json(retained["quorel/north/identity"].payload)["port"].toString(), "Quorel simulator");
    const QJsonObject s = Json(retained["quorel/north/settings"].payload);
    EXPECT_EQ(s["name"].toString(), "Field north");
    EXPECT_EQ(s["timeZone"].toInt(), 1);
    EXPECT_TRUE(s["summerTime"].toBool());
    const QJsonObject link = Json(retained["quorel/north/instrument"].payload);
    EXPECT_EQ(link["state"].toString(), "linkLost");
    EXPECT_EQ(link["message"].toString(), "The instrument stopped answering.");
    const QJsonObject alarm =
        Json(retained["quorel/north/alarms"].payload)["alarms"].toObject()["negativeField.high"].toObject();
    EXPECT_TRUE(alarm["active"].toBool());
    EXPECT_EQ(alarm["since"].toString(), "2027-01-15T08:00:00.500Z");
    EXPECT_DOUBLE_EQ(alarm["peak"].toDouble(), -1.9);
    EXPECT_FALSE(alarm["acknowledged"].toBool());

    // An orderly stop leaves "offline".
    publisher.stop();
    EXPECT_TRUE(late.waitForPayload("quorel/north/status", "offline", kWaitMs));
    EXPECT_EQ(publisher.status().state, qp::MqttState::Disconnected);
}

INSTANTIATE_TEST_SUITE_P(Mqtt, Protocols, ::testing::Values(qp::MqttProtocol::V311, qp::MqttProtocol::V5),
                         [](const ::testing::TestParamInfo<qp::MqttProtocol>& p) {
                             return p.param == qp::MqttProtocol::V5 ? "V5" : "V311";
                         });

// ---- station name ----

TEST_F(Broker, StationNameFromTheInstrument)
{
    startBroker();
    tk::Subscriber live;
    ASSERT_TRUE(live.connect(port, "#"));
    {
        qp::MqttPublisher named(Settings(Url(port), ""));
        named.start();
        EXPECT_EQ(named.status().problem, qp::MqttProblem::WaitingForName);
        named.onConnected({{kEpochMs, 0}, "Mill 2 SN 77", "port"});
        named.onSettings({{kEpochMs, 0}, "Field/north #2", 0, false});
        EXPECT_EQ(named.baseTopic(), "quorel/Field_north_2");
        EXPECT_TRUE(live.waitForPayload("quorel/Field_north_2/status", "online", kWaitMs));
    }
    {
        // No settings by the end of the first interval: the identity names it.
        qp::MqttPublisher unnamed(Settings(Url(port), ""));
        unnamed.start();
        unnamed.onConnected({{kEpochMs, 0}, "Mill 2 SN 78", "port"});
        unnamed.onReading(At(0, 1.0));
        unnamed.onReading(At(1000, 1.0));
        EXPECT_EQ(unnamed.baseTopic(), "quorel/Mill_2_SN_78");
        EXPECT_TRUE(live.waitFor([](auto& all) {
            for (auto& m : all)
                if (m.topic == "quorel/Mill_2_SN_78/readings")
                    return true;
            return false;
        }, kWaitMs));
    }
}

// ---- Home Assistant discovery ----

// The retained discovery configs a newcomer finds on the broker, by topic.
std::map<std::string, std::string> DiscoveryOnBroker(int port)
{
    tk::Subscriber late;
    std::map<std::string, std::string> configs;
    if (!late.connect(port, "#"))
        return configs;
    // The broker sends the retained messages at the subscription, so they
    // arrive before anything published after it: a marker closes them.
    qp::MqttPublisher marker(Settings(Url(port), "marker"));
    marker.start();
    EXPECT_TRUE(late.waitForPayload("quorel/marker/status", "online", kWaitMs));
    for (auto& m : late.messages())
        if (m.retain && !m.payload.empty() && m.topic.starts_with("homeassistant/"))
            configs[m.topic] = m.payload;
    return configs;
}

TEST_F(Broker, DiscoveryOfRemovedEntitiesIsWithdrawn)
{
    startBroker();
    const std::string record = path("discovery-record");
    auto run = [&](const std::string& station, bool homeAssistant) {
        auto settings = Settings(Url(port), station);
        settings.mqtt.homeAssistant = homeAssistant;
        settings.discoveryRecord = record;
        settings.language = 0;
        qp::MqttPublisher publisher(settings);
        publisher.start();
        EXPECT_TRUE(WaitForState(publisher, qp::MqttState::Connected));
        publisher.publishAlarms({{"discharge", false, 0, 0.0, false}});
        EXPECT_TRUE(tk::WaitUntil([&] { return publisher.status().queued == 0; }, kWaitMs));
        publisher.stop();
    };

    run("north", true);
    auto configs = DiscoveryOnBroker(port);
    EXPECT_EQ(configs.size(), 10u);  // six sensors, two of the warning, the link, one alarm
    const QJsonObject alarm = Json(configs["homeassistant/binary_sensor/quorel_north_alarm_discharge/config"]);
    EXPECT_EQ(alarm["name"].toString(), "Alarm Entladung");
    EXPECT_EQ(alarm["default_entity_id"].toString(), "binary_sensor.quorel_north_alarm_discharge");

    // Renamed: the old station's entities go, the new one's come.
    const QJsonObject level = Json(configs["homeassistant/sensor/quorel_north_warning_level/config"]);
    EXPECT_EQ(level["state_topic"].toString(), "quorel/north/warning");
    EXPECT_EQ(level["value_template"].toString(), "{{ value_json.level }}");
    const QJsonObject flashes = Json(configs["homeassistant/sensor/quorel_north_flashes_10min/config"]);
    EXPECT_EQ(flashes["value_template"].toString(), "{{ value_json.flashes10min }}");

    run("south", true);
    configs = DiscoveryOnBroker(port);
    EXPECT_EQ(configs.size(), 10u);
    for (const auto& [topic, body] : configs)
        EXPECT_NE(topic.find("quorel_south_"), std::string::npos) << topic;

    // Discovery turned off: nothing of this program stays.
    run("south", false);
    EXPECT_TRUE(DiscoveryOnBroker(port).empty());
    std::ifstream left(record);
    std::string line;
    EXPECT_FALSE(std::getline(left, line) && !line.empty()) << line;
}

// ---- the lightning warning ----

TEST_F(Broker, WarningRetainedFlashesNot)
{
    startBroker();
    tk::Subscriber live;
    ASSERT_TRUE(live.connect(port, "quorel/north/+"));
    qp::MqttPublisher publisher(Settings(Url(port)));
    publisher.start();
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Connected));

    qp::PublishedWarning warning;
    warning.level = 2;
    warning.sinceUtcMs = kEpochMs + 1000;
    warning.reason = "near flashes";
    warning.clearsIn = 720;
    warning.flashes10min = 4;
    warning.nearestFlash = "near";
    publisher.publishFlash({kEpochMs + 900, -1.234, "near"});
    publisher.publishFlash({kEpochMs + 5000, 0.31, "medium"});
    publisher.publishWarning(warning);
    ASSERT_TRUE(live.waitFor([](auto& all) { return all.size() >= 4; }, kWaitMs));  // status, 2 flashes, warning
    const auto flashes = live.on("quorel/north/flashes");
    ASSERT_EQ(flashes.size(), 2u);
    const QJsonObject first = Json(flashes[0].payload);
    EXPECT_FALSE(flashes[0].retain);
    EXPECT_EQ(first["time"].toString(), "2027-01-15T08:00:00.900Z");
    EXPECT_DOUBLE_EQ(first["stepKvPerM"].toDouble(), -1.23);
    EXPECT_EQ(first["distance"].toString(), "near");
    EXPECT_EQ(Json(flashes[1].payload)["distance"].toString(), "medium");

    // Back to clear: a late subscriber finds only the latest state, retained.
    publisher.publishWarning(qp::PublishedWarning{});
    ASSERT_TRUE(live.waitFor([](auto& all) { return all.size() >= 5; }, kWaitMs));
    tk::Subscriber late;
    ASSERT_TRUE(late.connect(port, "quorel/north/+"));
    ASSERT_TRUE(late.waitFor([](auto& all) { return all.size() >= 2; }, kWaitMs));  // status, warning
    EXPECT_TRUE(late.on("quorel/north/flashes").empty());
    const auto retained = late.on("quorel/north/warning");
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_TRUE(retained[0].retain);
    const QJsonObject clear = Json(retained[0].payload);
    EXPECT_EQ(clear["level"].toInt(), 0);
    EXPECT_TRUE(clear["reason"].isNull());
    EXPECT_TRUE(clear["clearsIn"].isNull());
    EXPECT_TRUE(clear["nearestFlash"].isNull());
    const QJsonObject raised = Json(live.on("quorel/north/warning")[0].payload);
    EXPECT_EQ(raised["level"].toInt(), 2);
    EXPECT_EQ(raised["since"].toString(), "2027-01-15T08:00:01.000Z");
    EXPECT_EQ(raised["reason"].toString(), "near flashes");
    EXPECT_EQ(raised["clearsIn"].toInt(), 720);
    EXPECT_EQ(raised["flashes10min"].toInt(), 4);
    EXPECT_EQ(raised["nearestFlash"].toString(), "near");
    publisher.stop();
}

// ---- the last will ----

TEST_F(Broker, LastWillWhenTheProcessIsKilled)
{
    startBroker();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        qp::MqttPublisher publisher(Settings(Url(port), "doomed"));
        publisher.start();
        const char ok = WaitForState(publisher, qp::MqttState::Connected) ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();  // until SIGKILL
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char ok = 'n';
    const bool answered = ::poll(&p, 1, kWaitMs) == 1 && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    tk::Subscriber watcher;
    const bool watching = watcher.connect(port, "quorel/doomed/status");
    const bool online = watching && watcher.waitForPayload("quorel/doomed/status", "online", kWaitMs);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(answered && ok == 'y');
    ASSERT_TRUE(online);
    EXPECT_TRUE(watcher.waitForPayload("quorel/doomed/status", "offline", kWaitMs));
    // ... and it stays: a later subscriber finds it retained.
    tk::Subscriber later;
    ASSERT_TRUE(later.connect(port, "quorel/doomed/status"));
    ASSERT_TRUE(later.waitForPayload("quorel/doomed/status", "offline", kWaitMs));
    EXPECT_TRUE(later.messages().back().retain);
}

// ---- broker down: reconnection and the bounded queue ----

TEST_F(Broker, ReconnectsAfterTheBrokerRestarts)
{
    startBroker(persistence());
    tk::Subscriber live;
    ASSERT_TRUE(live.connect(port, "quorel/#", 5000, "quorel-test-reconnect", true));
    qp::MqttPublisher publisher(Settings(Url(port)));
    publisher.start();
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Connected));
    publisher.onReading(At(0, 1.0));
    publisher.onReading(At(1000, 2.0));
    ASSERT_TRUE(live.waitFor([](auto& all) {
        return std::count_if(all.begin(), all.end(), [](auto& m) { return m.topic == "quorel/north/readings"; }) == 1;
    }, kWaitMs));

    broker.stop();
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Error));
    EXPECT_EQ(publisher.status().problem, qp::MqttProblem::ConnectionLost);
    EXPECT_NE(qp::StatusText(publisher.status(), 0), qp::StatusText(publisher.status(), 2));
    // Published while the broker is away: they wait.
    publisher.onReading(At(2000, 3.0));
    publisher.onReading(At(3000, 4.0));  // closes the interval of 3.0; 4.0 stays open
    publisher.publishAlarms({{"positiveField.high", true, kEpochMs + 2500, 9.0, false}});
    EXPECT_GE(publisher.status().queued, 3u);

    startBroker(persistence());
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Connected)) << qp::StatusText(publisher.status(), 1);
    ASSERT_TRUE(live.waitFor([](auto& all) {
        return std::count_if(all.begin(), all.end(), [](auto& m) { return m.topic == "quorel/north/readings"; }) == 3;
    }, kWaitMs));
    std::vector<double> values;
    std::vector<QString> times;
    for (auto& m : live.on("quorel/north/readings")) {
        values.push_back(Json(m.payload)["negativeField"].toObject()["value"].toDouble());
        times.push_back(Json(m.payload)["time"].toString());
    }
    // The negative field leaves the program with its sign.
    EXPECT_EQ(values, (std::vector<double>{-1.0, -2.0, -3.0}));
    // The one that waited keeps the time it was read, not the time it went.
    EXPECT_EQ(times.back(), "2027-01-15T08:00:02.000Z");
    EXPECT_TRUE(live.waitFor([](auto& all) {
        for (auto& m : all)
            if (m.topic == "quorel/north/alarms" && m.payload.find("positiveField.high") != std::string::npos)
                return true;
        return false;
    }, kWaitMs));
    EXPECT_EQ(publisher.status().droppedReadings, 0u);
    EXPECT_TRUE(tk::WaitUntil([&] { return publisher.status().queued == 0; }, kWaitMs));
}

TEST_F(Broker, BoundedQueueDropsOldestReadingsKeepsAlarms)
{
    // A session for the subscriber that outlives the broker, so it misses
    // nothing however fast the publisher reconnects.
    startBroker(persistence());
    {
        tk::Subscriber setup;
        ASSERT_TRUE(setup.connect(port, "quorel/#", 5000, "quorel-test-queue", true));
    }
    broker.stop();

    auto settings = Settings(Url(port));
    settings.maxQueuedReadings = 5;
    qp::MqttPublisher publisher(settings);
    publisher.start();
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Error));
    EXPECT_EQ(publisher.status().problem, qp::MqttProblem::Unreachable);
    for (int k = 0; k <= 20; ++k) {
        publisher.onReading(At(k * 1000, k));  // each reading closes the previous interval
        if (k == 3 || k == 10 || k == 17)
            publisher.publishAlarms({{"discharge", k % 2 == 1, kEpochMs + k * 1000, double(k), false}});
    }
    const auto waiting = publisher.status();
    EXPECT_EQ(waiting.droppedReadings, 15u);
    EXPECT_EQ(waiting.queued, 5u + 3u);
    EXPECT_NE(qp::StatusText(waiting, 1).find("15"), std::string::npos);

    startBroker(persistence());
    tk::Subscriber live;
    ASSERT_TRUE(live.connect(port, "quorel/#", 5000, "quorel-test-queue", true));
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Connected));
    ASSERT_TRUE(live.waitFor([](auto& all) {
        return std::count_if(all.begin(), all.end(), [](auto& m) { return m.topic == "quorel/north/alarms"; }) >= 3 &&
               std::count_if(all.begin(), all.end(), [](auto& m) { return m.topic == "quorel/north/readings"; }) >= 5;
    }, kWaitMs));
    EXPECT_TRUE(tk::WaitUntil([&] { return publisher.status().queued == 0; }, kWaitMs));
    std::vector<int> readings, alarms;
    for (auto& m : live.on("quorel/north/readings"))
        readings.push_back(Json(m.payload)["negativeField"].toObject()["value"].toInt());
    for (auto& m : live.on("quorel/north/alarms"))
        if (!m.retain)
            alarms.push_back(Json(m.payload)["alarms"].toObject()["discharge"].toObject()["peak"].toInt());
    EXPECT_EQ(readings, (std::vector<int>{-15, -16, -17, -18, -19}));
    EXPECT_EQ(alarms, (std::vector<int>{3, 10, 17}));
}

// ---- credentials and TLS ----

TEST_F(Broker, RefusedAndAcceptedCredentials)
{
    const std::string passwords = path("passwords");
    const std::string command = "mosquitto_passwd -b -c '" + passwords + "' station 'right horse' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    startBroker("allow_anonymous false\npassword_file " + passwords + "\n");

    const struct {
        const char* password;
        qp::MqttState state;
        qp::MqttProblem problem;
    } cases[] = {
        {"wrong", qp::MqttState::Error, qp::MqttProblem::AuthRefused},
        {"right horse", qp::MqttState::Connected, qp::MqttProblem::None},
    };
    for (auto protocol : {qp::MqttProtocol::V311, qp::MqttProtocol::V5}) {
        for (const auto& c : cases) {
            auto settings = Settings(Url(port));
            settings.mqtt.user = "station";
            settings.mqtt.protocol = protocol;
            settings.password = qp::Secret(c.password);
            qp::MqttPublisher publisher(settings);
            publisher.start();
            EXPECT_TRUE(tk::WaitUntil([&] {
                const auto s = publisher.status();
                return s.state == c.state && s.problem == c.problem;
            }, kWaitMs)) << c.password << ": " << qp::StatusText(publisher.status(), 1);
            const std::string text = qp::StatusText(publisher.status(), 1);
            EXPECT_EQ(text.find(c.password), std::string::npos);
        }
    }
}

class Tls : public Broker {
protected:
    void SetUp() override
    {
        Broker::SetUp();
        tlsPort = tk::FreeLoopbackPort();
        const std::string d = dir.path().toStdString();
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "  -subj '/CN=Quorel test CA' -keyout ca.key -out ca.pem && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "  -subj '/CN=Some other CA' -keyout other.key -out other.pem && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "  -subj '/CN=localhost' -keyout server.key -out server.csr && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "  -extfile server.ext -out server.pem";
        ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << "openssl failed";
        startBroker("listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + d + "/ca.pem\ncertfile " + d +
                        "/server.pem\nkeyfile " + d + "/server.key\n",
                    {port, tlsPort});
    }
    int tlsPort = 0;
};

TEST_F(Tls, VerifiedBrokerCarriesTheMessages)
{
    tk::Subscriber live;
    ASSERT_TRUE(live.connect(port, "quorel/#"));
    auto settings = Settings(Url(tlsPort, "mqtts"));
    settings.mqtt.caFile = path("ca.pem");
    qp::MqttPublisher publisher(settings);
    publisher.start();
    ASSERT_TRUE(WaitForState(publisher, qp::MqttState::Connected)) << qp::StatusText(publisher.status(), 1);
    publisher.onReading(At(0, 7.0));
    publisher.onReading(At(1000, 7.0));
    EXPECT_TRUE(live.waitFor([](auto& all) {
        for (auto& m : all)
            if (m.topic == "quorel/north/readings")
                return true;
        return false;
    }, kWaitMs));
}

TEST_F(Tls, UnverifiedBrokerIsRefused)
{
    const struct {
        const char* url;
        const char* caFile;
    } cases[] = {
        {"mqtts", "other.pem"},  // signed by a CA we do not trust
        {"mqtt", nullptr},       // plain client on the TLS port: no clear text to a TLS listener either
    };
    for (const auto& c : cases) {
        auto settings = Settings(Url(tlsPort, c.url));
        if (c.caFile)
            settings.mqtt.caFile = path(c.caFile);
        qp::MqttPublisher publisher(settings);
        publisher.start();
        EXPECT_TRUE(WaitForState(publisher, qp::MqttState::Error)) << c.url;
        if (c.caFile) {
            EXPECT_TRUE(tk::WaitUntil([&] { return publisher.status().problem == qp::MqttProblem::TlsFailure; },
                                      kWaitMs))
                << qp::StatusText(publisher.status(), 1);
            for (int language : {0, 1, 2})
                EXPECT_NE(qp::StatusText(publisher.status(), language).find("TLS"), std::string::npos);
        }
        EXPECT_FALSE(tk::WaitUntil([&] { return publisher.status().state == qp::MqttState::Connected; }, 1500));
    }
}

}  // namespace
