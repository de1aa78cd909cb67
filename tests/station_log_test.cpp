// The station service's journal: each change of state once, with its
// cause; a state that lasts writes nothing more.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/station/station_log.h"
#include "base/shared.h"

namespace {

using quorel::publish::MqttProblem;
using quorel::publish::MqttState;
using quorel::publish::PublisherStatus;

class StationLogTest : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    StationLog log{[this](const std::string& line) { lines.push_back(line); }, LANGUAGE_ENGLISH};
};

quorel::Identity Instrument()
{
    quorel::Identity identity;
    identity.id = "Quorel Mill-2 SN123 V1.2";
    identity.port = "/dev/ttyUSB0";
    return identity;
}

TEST_F(StationLogTest, InstrumentMissingLostAndBackAreWrittenOnceEach)
{
    log.lookingFor("the first FTDI bridge", 5);
    for (int attempt = 0; attempt < 3; ++attempt) log.notFound("no FTDI bridge attached");
    log.onConnected(Instrument());
    quorel::LinkLoss loss;
    loss.title = "FTDI Read";
    loss.message = "Error while reading - data is invalid!";
    log.onLinkLost(loss);
    // A day of attempts every 5 s while it stays away.
    for (int attempt = 0; attempt < 17280; ++attempt) log.notFound("Cannot open USB device!");
    log.onConnected(Instrument());
    const std::vector<std::string> expected{
        "looking for the instrument on the first FTDI bridge",
        "no instrument on the first FTDI bridge (no FTDI bridge attached); trying again every 5 s",
        "instrument connected on /dev/ttyUSB0: Quorel Mill-2 SN123 V1.2",
        "instrument lost (FTDI Read: Error while reading - data is invalid!); trying again every 5 s",
        "instrument back on /dev/ttyUSB0: Quorel Mill-2 SN123 V1.2",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(StationLogTest, BrokerStatesAreWrittenOnChangeWithTheirCause)
{
    struct Step {
        MqttState state;
        MqttProblem problem;
        std::uint64_t dropped;
        std::vector<std::string> written;
    };
    const std::vector<Step> steps{
        {MqttState::Connecting, MqttProblem::None, 0, {"MQTT: connecting …"}},
        {MqttState::Connecting, MqttProblem::None, 0, {}},
        {MqttState::Error, MqttProblem::AuthRefused, 0, {"MQTT: broker refused the login (user name or password)"}},
        {MqttState::Error, MqttProblem::AuthRefused, 0, {}},
        {MqttState::Connected, MqttProblem::None, 0, {"MQTT: connected to the broker"}},
        {MqttState::Error, MqttProblem::ConnectionLost, 0, {"MQTT: connection lost, retrying"}},
        {MqttState::Error, MqttProblem::Unreachable, 0, {"MQTT: broker not reachable, retrying"}},
        {MqttState::Error, MqttProblem::Unreachable, 3,
         {"MQTT: queue full, the oldest readings are being dropped"}},
        {MqttState::Error, MqttProblem::Unreachable, 40, {}},
        {MqttState::Connected, MqttProblem::None, 41,
         {"MQTT: broker connected again", "MQTT: 41 readings messages dropped while the broker was away"}},
        {MqttState::Connected, MqttProblem::None, 41, {}},
        {MqttState::Error, MqttProblem::HostNotFound, 41, {"MQTT: broker host not found"}},
        {MqttState::Error, MqttProblem::HostNotFound, 45,
         {"MQTT: queue full, the oldest readings are being dropped"}},
        {MqttState::Connected, MqttProblem::None, 50,
         {"MQTT: broker connected again", "MQTT: 9 readings messages dropped while the broker was away"}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        lines.clear();
        PublisherStatus status;
        status.state = steps[i].state;
        status.problem = steps[i].problem;
        status.droppedReadings = steps[i].dropped;
        log.publisherStatus(status);
        EXPECT_EQ(lines, steps[i].written);
    }
}

TEST_F(StationLogTest, AlarmsAreWrittenWhenTheyStartClearAndAreAcknowledged)
{
    quorel::alarms::AlarmEvent station;
    station.kind = "station";
    quorel::alarms::AlarmEvent field;
    field.kind = "positiveField";
    log.alarmStarted(station);
    log.alarmPeakUpdated(station);  // not a change of state
    log.alarmStarted(field);
    log.alarmAcknowledged(field);
    log.alarmCleared(station);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("alarm started: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("alarm started: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[0], lines[1]);  // each names its alarm
    EXPECT_EQ(lines[2].rfind("alarm acknowledged: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "alarm cleared: " + lines[0].substr(std::string("alarm started: ").size()));
}

TEST_F(StationLogTest, WarningLevelChangesAreWrittenOnceWithTheirReason)
{
    // A near flash on a quiet field, then the dwell without a trigger: the
    // engine's own changes reach the journal, one line each.
    quorel::alarms::WarningEngine engine;
    engine.addListener(&log);
    engine.onConnected(Instrument());
    for (int i = 0; i < 15 * 60 * 17; ++i) {
        const double t = i / 15.0;
        const double field = 0.3 + (t >= 30 ? -2.0 * std::exp(-(t - 30) / 5) : 0.0) + 0.01 * (i % 3);
        quorel::Reading r;
        r.time = {1'700'000'000'000 + std::llround(t * 1000), std::llround(t * 1e9)};
        r.negativeField.value = field < 0 ? -field : 0.0;
        r.positiveField.value = field < 0 ? 0.0 : field;
        engine.onReading(r);
    }
    engine.removeListener(&log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "lightning warning: level 2 (warning), reason: near flashes");
    EXPECT_EQ(lines[1], "lightning warning: level 0 (clear), all clear");
}

}  // namespace
