// The alarm engine on virtual time: tables of timed readings and link events,
// each step followed by the set of alarms that must be active.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "alarms/alarm_announcer.h"
#include "alarms/alarm_engine.h"
#include "alarms/alarm_texts.h"
#include "alarms/warning_config.h"
#include "alarms/warning_engine.h"

namespace {

using namespace quorel;
using namespace quorel::alarms;

constexpr double NO = std::numeric_limits<double>::quiet_NaN();  // "no reading"
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::int64_t UTC0 = 1'700'000'000'000;
constexpr std::int64_t MONO0 = 5'000'000'000'000;

HostTime At(double seconds)
{
    HostTime t;
    t.utcMs = UTC0 + std::llround(seconds * 1000);
    t.monotonicNs = MONO0 + std::llround(seconds * 1e9);
    return t;
}

std::optional<double> Value(double v)
{
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

enum class Op { Read, Tick, Connect, Close, Lost, Ack };

struct Step {
    double t;
    Op op;
    double negative = NO, positive = NO, discharge = NO;
    const char* active = "";  // after the step: N negative, P positive, R rapid, D discharge, S station
};

std::string ActiveCodes(const AlarmEngine& engine)
{
    std::string codes;
    const char letters[] = {'N', 'P', 'R', 'D', 'S'};
    for (AlarmKind kind : ALL_KINDS) {
        if (engine.state(kind).active) codes += letters[KindIndex(kind)];
    }
    return codes;
}

// The example values with the alarms in `enabled` switched on; T: the
// station alarm with readings stuck after one minute.
AlarmConfig Config(const std::string& enabled)
{
    AlarmConfig config;
    config.negativeField.enabled = enabled.find('N') != std::string::npos;
    config.positiveField.enabled = enabled.find('P') != std::string::npos;
    config.rapidChange.enabled = enabled.find('R') != std::string::npos;
    config.discharge.enabled = enabled.find('D') != std::string::npos;
    config.station.enabled = enabled.find_first_of("ST") != std::string::npos;
    if (enabled.find('T') != std::string::npos) config.station.stuckMinutes = 1;
    return config;
}

void Apply(AlarmEngine& engine, const Step& step)
{
    switch (step.op) {
    case Op::Read: {
        Reading reading;
        reading.time = At(step.t);
        reading.negativeField.value = Value(step.negative);
        reading.positiveField.value = Value(step.positive);
        reading.discharge.value = Value(step.discharge);
        engine.onReading(reading);
        break;
    }
    case Op::Tick: engine.tick(At(step.t)); break;
    case Op::Connect: engine.onConnected(Identity{At(step.t), "SN123", "sim"}); break;
    case Op::Close: engine.onClosed(At(step.t)); break;
    case Op::Lost: engine.onLinkLost(LinkLoss{At(step.t), "Error", "gone"}); break;
    case Op::Ack: engine.acknowledge(At(step.t)); break;
    }
}

struct EngineCase {
    const char* name;
    const char* enabled;
    std::vector<Step> steps;
};

// Example values: field set-points -2.00 / 2.00 kV/m, hysteresis 0.30, delay
// 10 s, all-clear 60 s; rapid change 1.00 kV/m within 5 s; discharge 5.0;
// station silence 30 s.
const std::vector<EngineCase>& Cases()
{
    const Op R = Op::Read;
    static const std::vector<EngineCase> cases = {
        {"DelayThenStart", "N",
         {{0, R, -2.1}, {5, R, -2.2}, {9.9, R, -2.0}, {10, R, -2.1, NO, NO, "N"}}},
        {"DropRestartsDelay", "N",
         {{0, R, -2.1}, {5, R, -1.99}, {6, R, -2.1}, {15, R, -2.5}, {16, R, -2.1, NO, NO, "N"}}},
        {"AtSetPointCounts", "P", {{0, R, NO, 1.99}, {1, R, NO, 2.0, NO, ""}, {11, R, NO, 2.0, NO, "P"}}},
        {"ClearsAfterAllClearBelowBand", "N",
         {{0, R, -2.1}, {10, R, -2.1, NO, NO, "N"}, {20, R, -1.6, NO, NO, "N"}, {79, R, -1.5, NO, NO, "N"},
          {80, R, -1.5, NO, NO, ""}}},
        {"InsideHysteresisDoesNotClear", "N",
         {{0, R, -2.1}, {10, R, -2.1, NO, NO, "N"}, {20, R, -1.8, NO, NO, "N"}, {200, R, -1.75, NO, NO, "N"}}},
        {"ReturnIntoBandRestartsAllClear", "N",
         {{0, R, -2.1}, {10, R, -2.1, NO, NO, "N"}, {20, R, -1.6, NO, NO, "N"}, {50, R, -1.8, NO, NO, "N"},
          {81, R, -1.6, NO, NO, "N"}, {140, R, -1.6, NO, NO, "N"}, {141, R, -1.6, NO, NO, ""}}},
        {"PositiveMirrorsNegative", "P",
         {{0, R, NO, 2.0}, {10, R, NO, 2.0, NO, "P"}, {11, R, NO, 1.8, NO, "P"}, {12, R, NO, 1.6, NO, "P"},
          {72, R, NO, 1.0, NO, ""}}},
        {"NegativeFieldCountsBySize", "N", {{0, R, 2.5}, {10, R, 2.1, NO, NO, "N"}, {20, R, -1.0, NO, NO, "N"},
          {80, R, 1.0, NO, NO, ""}}},
        {"NoReadingNeitherResetsNorStarts", "N",
         {{0, R, -2.1}, {5, R}, {9, R, NO, 3.0}, {12, R, NO, NO, NO, ""}, {13, R, -2.1, NO, NO, "N"}}},
        {"NoReadingDoesNotClear", "N",
         {{0, R, -2.1}, {10, R, -2.1, NO, NO, "N"}, {20, R, -1.0, NO, NO, "N"}, {85, R, NO, 1.0, 1.0, "N"},
          {86, R, -1.0, NO, NO, ""}}},
        {"NonFiniteIsNoReading", "NRS",
         {{0, Op::Connect}, {1, R, -2.1}, {11, R, -INF, INF, INF, ""}, {12, R, -2.1, NO, NO, "N"},
          {42.5, R, INF, -INF, NO, "N"}, {42.6, Op::Tick, NO, NO, NO, "NS"}}},
        {"RapidChangeStartsAndHolds", "R",
         {{0, R, -0.5}, {1, R, -0.5}, {2, R, -1.6, NO, NO, "R"}, {30, R, -1.6, NO, NO, "R"},
          {61.9, R, -1.6, NO, NO, "R"}, {62, R, -1.6, NO, NO, ""}}},
        {"RapidChangeOnPositiveField", "R", {{0, R, NO, 0.2}, {4, R, NO, 1.5, NO, "R"}}},
        {"RapidChangeExactlyAmountIsNot", "R", {{0, R, -0.5}, {3, R, -1.5, NO, NO, ""}}},
        {"SlowChangeIsNot", "R", {{0, R, -0.5}, {3, R, -1.0}, {6, R, -1.6, NO, NO, ""}}},
        {"RapidChangeLastChangeRestartsAllClear", "R",
         {{0, R, NO, 0.5}, {1, R, NO, 2.0, NO, "R"}, {39, R, NO, 2.0, NO, "R"}, {40, R, NO, 0.5, NO, "R"},
          {99, R, NO, 0.5, NO, "R"}, {100, R, NO, 0.5, NO, ""}}},
        {"DischargeAtSetPoint", "D",
         {{0, R, NO, NO, 4.9}, {1, R, NO, NO, 5.0, "D"}, {2, R, NO, NO, 0.0, "D"}, {30, R, NO, NO, 6.0, "D"},
          {31, R, NO, NO, 0.0, "D"}, {90, R, NO, NO, 0.0, "D"}, {91, R, NO, NO, 0.0, ""}}},
        {"StationSilence", "S",
         {{0, Op::Connect}, {1, R, -0.5}, {31, Op::Tick, NO, NO, NO, ""}, {31.5, Op::Tick, NO, NO, NO, "S"},
          {40, R, NO, NO, NO, "S"}, {41, R, -0.5, NO, NO, ""}}},
        {"StationSilenceBeforeFirstReading", "S", {{0, Op::Connect}, {30.5, Op::Tick, NO, NO, NO, "S"}}},
        {"StationNeedsConnection", "S", {{0, Op::Tick}, {100, Op::Tick, NO, NO, NO, ""}, {101, Op::Lost}}},
        {"StationLinkLostUntilNewConnection", "S",
         {{0, Op::Connect}, {1, R, -0.5}, {2, Op::Lost, NO, NO, NO, "S"}, {50, Op::Tick, NO, NO, NO, "S"},
          {60, Op::Connect, NO, NO, NO, ""}}},
        {"OperatorCloseIsNoAlarmAndEndsAll", "NS",
         {{0, Op::Connect}, {1, R, -2.5}, {11, R, -2.5, NO, NO, "N"}, {50, Op::Tick, NO, NO, NO, "NS"},
          {51, Op::Close, NO, NO, NO, ""}, {200, Op::Tick, NO, NO, NO, ""}}},
        {"TwoAlarmsAtOnce", "NP",
         {{0, R, -2.1, 2.1}, {10, R, -2.1, 2.1, NO, "NP"}, {20, R, -1.0, 2.1, NO, "NP"}, {80, R, -1.0, 2.1, NO, "P"}}},
        {"SwitchedOffAlarmStaysQuiet", "P", {{0, R, -3.9}, {100, R, -3.9, NO, NO, ""}}},
        // Stuck readings (T: after 1 min): neither field moves by a step of
        // 0.01 kV/m; the discharge does not count.
        {"StuckForStuckMinutesRaisesIt", "T",
         {{0, Op::Connect}, {1, R, -0.5, 0.5, 0.1}, {21, R, -0.5, 0.5, 0.3}, {41, R, -0.5, 0.5, 0.2},
          {60.9, Op::Tick, NO, NO, NO, ""}, {61, Op::Tick, NO, NO, NO, "S"}, {70, R, -0.5, 0.5, 0.9, "S"}}},
        {"OneStepClearsIt", "T",
         {{0, Op::Connect}, {1, R, -0.5, 0.5}, {21, R, -0.5, 0.5}, {41, R, -0.5, 0.5}, {61, R, -0.5, 0.5, NO, "S"},
          {70, R, -0.51, 0.5, NO, ""}, {129.9, R, -0.51, 0.5, NO, ""}, {130, R, -0.51, 0.5, NO, "S"}}},
        {"LessThanAStepIsNoChange", "T",
         {{1, R, -0.5, 0.5}, {21, R, -0.504, 0.5}, {41, R, -0.5, 0.496}, {61, R, -0.5, 0.5, NO, "S"}}},
        {"MissingReadingIsNoChange", "T",
         {{1, R, -0.5, 0.5}, {20, R, NO, NO, 0.4}, {30, R, NO, 0.5}, {45, R, -0.5, NO}, {61, R, -0.5, 0.5, NO, "S"}}},
        {"OneChannelMovingIsAlive", "T",
         {{1, R, -0.5, 0.5}, {30, R, -0.5, 0.51}, {50, R, -0.5, 0.51}, {61, R, -0.5, 0.51, NO, ""},
          {89.9, Op::Tick, NO, NO, NO, ""}, {90, Op::Tick, NO, NO, NO, "S"}}},
        {"OnlyMissingReadingsAreSilenceNotStuck", "T",
         {{0, Op::Connect}, {1, R, NO, NO, 0.1}, {20, R, NO, NO, 0.1}, {40, R, NO, NO, 0.1}, {61, R, NO, NO, 0.1, ""},
          {80, R, NO, NO, 0.1, ""}}},
        {"ANewConnectionStartsAfresh", "T",
         {{0, Op::Connect}, {1, R, -0.5, 0.5}, {30, R, -0.5, 0.5}, {61, R, -0.5, 0.5, NO, "S"},
          {62, Op::Connect, NO, NO, NO, ""}, {63, R, -0.5, 0.5}, {90, R, -0.5, 0.5, NO, ""},
          {122, R, -0.5, 0.5, NO, ""}, {123, R, -0.5, 0.5, NO, "S"}}},
        {"StuckNeedsTheStationAlarm", "N",
         {{0, Op::Connect}, {1, R, -0.5, 0.5}, {30, R, -0.5, 0.5}, {3600, R, -0.5, 0.5, NO, ""}}},
    };
    return cases;
}

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineTable : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineTable, ActiveAlarmsAfterEachStep)
{
    const EngineCase& c = GetParam();
    AlarmEngine engine(Config(c.enabled));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        Apply(engine, c.steps[i]);
        EXPECT_EQ(ActiveCodes(engine), c.steps[i].active) << "step " << i << " at t=" << c.steps[i].t;
    }
}

INSTANTIATE_TEST_SUITE_P(Alarms, EngineTable, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- events, as the alarm log keeps them ----

struct Recorder : AlarmListener {
    std::vector<std::pair<std::string, AlarmEvent>> events;
    void alarmStarted(const AlarmEvent& e) override { events.emplace_back("started", e); }
    void alarmCleared(const AlarmEvent& e) override { events.emplace_back("cleared", e); }
    void alarmPeakUpdated(const AlarmEvent& e) override { events.emplace_back("peak", e); }
    void alarmAcknowledged(const AlarmEvent& e) override { events.emplace_back("acknowledged", e); }
};

class EngineEvents : public ::testing::Test {
protected:
    void SetUp() override { engine.addListener(&recorder); }
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) Apply(engine, step);
    }
    AlarmEngine engine{Config("NRS")};
    Recorder recorder;
};

TEST_F(EngineEvents, StartPeakAcknowledgeClearCarryTheLogEntry)
{
    const Op R = Op::Read;
    Run({{0, Op::Connect}, {1, R, -2.1}, {6, R, -2.4}, {11, R, -2.2}, {12, R, -2.6}, {13, R, -2.5},
         {20, Op::Ack}, {30, R, -1.0}, {90, R, -1.0}});
    const auto& ev = recorder.events;
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].first, "started");
    EXPECT_EQ(ev[0].second.kind, "negativeField");
    EXPECT_EQ(ev[0].second.instrument, "SN123");
    EXPECT_EQ(ev[0].second.startUtcMs, At(11).utcMs);
    EXPECT_DOUBLE_EQ(ev[0].second.peak, -2.4);  // the extreme while the delay ran
    EXPECT_FALSE(ev[0].second.endUtcMs);
    EXPECT_EQ(ev[1].first, "peak");
    EXPECT_DOUBLE_EQ(ev[1].second.peak, -2.6);
    EXPECT_EQ(ev[2].first, "acknowledged");
    EXPECT_EQ(ev[2].second.acknowledgedUtcMs, At(20).utcMs);
    EXPECT_EQ(ev[3].first, "cleared");
    EXPECT_EQ(ev[3].second.startUtcMs, At(11).utcMs);
    EXPECT_EQ(ev[3].second.endUtcMs, At(90).utcMs);
    EXPECT_DOUBLE_EQ(ev[3].second.peak, -2.6);
    EXPECT_EQ(ev[3].second.acknowledgedUtcMs, At(20).utcMs);
    EXPECT_FALSE(engine.anyActive());
}

TEST_F(EngineEvents, AcknowledgeCoversActiveAlarmsOnlyAndOnce)
{
    const Op R = Op::Read;
    Run({{0, Op::Connect}, {1, R, -0.5}, {2, R, -2.5}, {12, R, -2.5}});  // rapid at 2, negative at 12
    ASSERT_TRUE(engine.state(AlarmKind::NegativeField).active);
    ASSERT_TRUE(engine.state(AlarmKind::RapidChange).active);
    EXPECT_TRUE(engine.anyUnacknowledged());

    engine.acknowledge(At(13));
    engine.acknowledge(At(14));  // nothing left to acknowledge
    int acknowledged = 0;
    for (const auto& [what, event] : recorder.events) acknowledged += what == "acknowledged" ? 1 : 0;
    EXPECT_EQ(acknowledged, 2);
    EXPECT_TRUE(engine.anyActive());
    EXPECT_FALSE(engine.anyUnacknowledged());
    EXPECT_EQ(engine.state(AlarmKind::RapidChange).acknowledgedUtcMs, At(13).utcMs);

    // An alarm starting after the acknowledgement needs one of its own.
    Run({{20, Op::Lost}});
    EXPECT_TRUE(engine.state(AlarmKind::Station).active);
    EXPECT_TRUE(engine.state(AlarmKind::Station).linkLost);
    EXPECT_FALSE(engine.state(AlarmKind::Station).acknowledged);
    EXPECT_TRUE(engine.anyUnacknowledged());
}

TEST_F(EngineEvents, NegativePeakKeepsItsSignWhateverTheMonitorGives)
{
    Run({{0, Op::Read, 2.3}, {10, Op::Read, 2.7}});
    ASSERT_TRUE(engine.state(AlarmKind::NegativeField).active);
    EXPECT_DOUBLE_EQ(engine.state(AlarmKind::NegativeField).peak, -2.7);
}

TEST_F(EngineEvents, StationPeakIsTheSilenceInSeconds)
{
    Run({{0, Op::Connect}, {1, Op::Read, -0.5}, {32, Op::Tick}, {40.5, Op::Tick}});
    ASSERT_TRUE(engine.state(AlarmKind::Station).active);
    EXPECT_FALSE(engine.state(AlarmKind::Station).linkLost);
    EXPECT_DOUBLE_EQ(engine.state(AlarmKind::Station).peak, 39);
    EXPECT_EQ(engine.state(AlarmKind::Station).sinceUtcMs, At(32).utcMs);
}

TEST_F(EngineEvents, ASilenceThatEndsInALostLinkIsToldAsTheLostLink)
{
    Run({{0, Op::Connect}, {1, Op::Read, -0.5}, {40, Op::Tick}});
    ASSERT_EQ(recorder.events.back().second.reason, "silent");
    Run({{45, Op::Lost}, {50, Op::Tick}});
    ASSERT_EQ(recorder.events.back().first, "peak");
    EXPECT_EQ(recorder.events.back().second.reason, "linkLost") << "the lost link is told when it happens";
    EXPECT_EQ(PublishedPeak(AlarmKind::Station, engine.state(AlarmKind::Station)), std::nullopt);
    EXPECT_EQ(PeakText(AlarmKind::Station, engine.state(AlarmKind::Station), 1), "link lost");
    Run({{60, Op::Connect}});
    EXPECT_EQ(recorder.events.back().first, "cleared");
    EXPECT_EQ(recorder.events.back().second.reason, "linkLost");
    EXPECT_EQ(recorder.events.back().second.startUtcMs, At(40).utcMs) << "one alarm throughout";
}

TEST_F(EngineEvents, StuckReadingsCarryTheirReasonAndTurnSilentWhenTheyStop)
{
    Run({{0, Op::Connect}});
    for (int t = 1; t <= 1801; t += 20) Run({{double(t), Op::Read, -0.5, 0.5}});  // 30 min by default
    const AlarmState& station = engine.state(AlarmKind::Station);
    ASSERT_TRUE(station.active);
    EXPECT_EQ(ReasonOf(station), StationReason::Stuck);
    EXPECT_EQ(station.sinceUtcMs, At(1801).utcMs);
    EXPECT_EQ(PublishedPeak(AlarmKind::Station, station), std::nullopt);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().first, "started");
    EXPECT_EQ(recorder.events.back().second.reason, "stuck");
    EXPECT_EQ(NameWithReason(AlarmKind::Station, "stuck", 1), "Station (readings stuck)");

    // Readings that stop altogether: the same alarm, now for the silence.
    Run({{1832, Op::Tick}});
    EXPECT_EQ(ReasonOf(station), StationReason::Silent);
    EXPECT_EQ(PublishedPeak(AlarmKind::Station, station), 31);
    // The same values again end the silence, and the field is still stuck.
    Run({{1840, Op::Read, -0.5, 0.5}});
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[recorder.events.size() - 2].first, "cleared");
    EXPECT_EQ(recorder.events.back().first, "started");
    EXPECT_EQ(ReasonOf(station), StationReason::Stuck);
}

TEST_F(EngineEvents, SwitchingAnAlarmOffEndsIt)
{
    Run({{0, Op::Read, -2.5}, {10, Op::Read, -2.5}});
    ASSERT_TRUE(engine.state(AlarmKind::NegativeField).active);
    engine.setConfig(Config("RS"));
    EXPECT_FALSE(engine.anyActive());
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().first, "cleared");
    EXPECT_EQ(recorder.events.back().second.endUtcMs, At(10).utcMs);
}

TEST_F(EngineEvents, TimeRunningBackwardsCountsNoInterval)
{
    // A sample stamped earlier than the last one does not shorten the delay.
    Run({{0, Op::Read, -2.1}, {9, Op::Read, -2.1}, {-100, Op::Read, -2.1}});
    EXPECT_FALSE(engine.state(AlarmKind::NegativeField).active);
    Run({{10, Op::Read, -2.1}});
    EXPECT_TRUE(engine.state(AlarmKind::NegativeField).active);
}

TEST(EngineSetPoints, LinesOfTheSwitchedOnLevelAlarms)
{
    AlarmConfig config = Config("NDR");
    config.negativeField.setpoint = -1.5;
    const AlarmEngine engine(config);
    const std::vector<SetPointLine> lines = engine.setPointLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].channel, "negativeField");
    EXPECT_DOUBLE_EQ(lines[0].value, -1.5);
    EXPECT_EQ(lines[1].channel, "discharge");
    EXPECT_DOUBLE_EQ(lines[1].value, 5.0);
}

TEST(EngineListeners, AListenerRemovingItselfDuringAnEventIsSafe)
{
    AlarmEngine engine(Config("P"));
    struct OneShot : AlarmListener {
        AlarmEngine* engine = nullptr;
        int calls = 0;
        void alarmStarted(const AlarmEvent&) override
        {
            ++calls;
            engine->removeListener(this);
        }
    } first, second;
    first.engine = second.engine = &engine;
    engine.addListener(&first);
    engine.addListener(&second);
    Reading reading;
    reading.time = At(0);
    reading.positiveField.value = 3.0;
    engine.setConfig([] { AlarmConfig c = Config("P"); c.positiveField.delaySeconds = 0; return c; }());
    engine.onReading(reading);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

// ---- the announcer: notifications and sound through fakes ----

struct FakeNotifier : AlarmNotifier {
    struct Shown {
        bool end;
        int slot;
        Notice notice;
        bool critical = true;
        bool contains(const std::string& text) const
        {
            return notice.summary.find(text) != std::string::npos || notice.body.find(text) != std::string::npos;
        }
    };
    std::vector<Shown> shown;
    void started(int slot, const Notice& notice) override { shown.push_back({false, slot, notice}); }
    void ended(int slot, const Notice& notice) override { shown.push_back({true, slot, notice, false}); }
    void raised(int slot, const Notice& notice, bool critical) override
    {
        shown.push_back({false, slot, notice, critical});
    }
};

struct FakeSound : AlarmSound {
    std::vector<bool> calls;
    void setRinging(bool ringing) override { calls.push_back(ringing); }
};

class Announcer : public ::testing::Test {
protected:
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) Apply(engine, step);
    }
    static AlarmConfig WithSound(bool sound, bool notifications)
    {
        AlarmConfig config = Config("NP");
        config.sound = sound;
        config.desktopNotifications = notifications;
        return config;
    }
    AlarmEngine engine{WithSound(true, true)};
    FakeNotifier notifier;
    FakeSound sound;
};

TEST_F(Announcer, NotifiesStartAndClearAndRingsUntilAcknowledged)
{
    AlarmAnnouncer announcer(engine, &notifier, &sound, 1);
    Run({{0, Op::Connect}, {1, Op::Read, -2.5}, {11, Op::Read, -2.5}});
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_FALSE(notifier.shown[0].end);
    EXPECT_EQ(notifier.shown[0].slot, KindIndex(AlarmKind::NegativeField));
    EXPECT_EQ(notifier.shown[0].notice.summary, "Quorel: High negative field");
    EXPECT_TRUE(notifier.shown[0].contains("-2.50 kV/m since ")) << notifier.shown[0].notice.body;
    EXPECT_TRUE(notifier.shown[0].contains("SN123"));
    EXPECT_EQ(sound.calls, std::vector<bool>{true});

    Run({{12, Op::Read, -2.5, 2.5}, {13, Op::Ack}});  // a second alarm begins its delay
    EXPECT_EQ(sound.calls, (std::vector<bool>{true, false}));
    Run({{22, Op::Read, -2.5, 2.5}});  // ... and rings again
    EXPECT_EQ(sound.calls, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(announcer.ringing());

    announcer.retranslate(0);
    Run({{23, Op::Close}});
    ASSERT_EQ(notifier.shown.size(), 4u);
    EXPECT_TRUE(notifier.shown[2].end);
    EXPECT_EQ(notifier.shown[2].slot, KindIndex(AlarmKind::NegativeField));
    EXPECT_EQ(notifier.shown[2].notice.summary, "Quorel: Hohes negatives Feld beendet");
    EXPECT_TRUE(notifier.shown[2].contains("Spitze -2,50 kV/m, von ")) << notifier.shown[2].notice.body;
    EXPECT_EQ(sound.calls.back(), false);
}

// Each kind has its own words at its start and at its end; the end of a
// station alarm says what its start said (the link lost, or how long no
// reading came), never "no reading for 0 s".
TEST_F(Announcer, EachKindHasItsOwnStartAndEnd)
{
    struct Case {
        const char* name;
        const char* enabled;
        std::vector<Step> steps;  // one alarm starts and ends
        const char* start;        // in the start's notice (English)
        const char* end;          // in the end's notice
    };
    const Case cases[] = {
        {"Negative", "N", {{0, Op::Connect}, {1, Op::Read, -2.5}, {11, Op::Read, -2.6}, {12, Op::Close}},
         "High negative field", "peak -2.60 kV/m"},
        {"Positive", "P", {{0, Op::Connect}, {1, Op::Read, NO, 2.5}, {11, Op::Read, NO, 2.5}, {12, Op::Close}},
         "High positive field", "peak 2.50 kV/m"},
        {"Rapid", "R", {{0, Op::Connect}, {1, Op::Read, 0.5, 0.5}, {2, Op::Read, 3.0, 0.5}, {3, Op::Close}},
         "Rapid field change", "largest change 2.50 kV/m"},
        {"Discharge", "D", {{0, Op::Connect}, {1, Op::Read, NO, NO, 12.0}, {2, Op::Close}}, "Discharge",
         "highest value 12.0"},
        {"Silence", "S", {{0, Op::Connect}, {1, Op::Read, -0.5}, {40, Op::Tick}, {41, Op::Read, -0.5}},
         "No readings", "up to 39 s without a reading"},
        {"LinkLost", "S", {{0, Op::Connect}, {1, Op::Read, -0.5}, {2, Op::Lost}, {60, Op::Tick}, {61, Op::Connect}},
         "Link to the instrument lost", "link lost from "},
    };
    std::vector<std::string> summaries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmEngine one(Config(c.enabled));
        FakeNotifier seen;
        AlarmAnnouncer announcer(one, &seen, nullptr, 1);
        for (const Step& step : c.steps) Apply(one, step);
        ASSERT_EQ(seen.shown.size(), 2u);
        EXPECT_FALSE(seen.shown[0].end);
        EXPECT_TRUE(seen.shown[1].end);
        EXPECT_EQ(seen.shown[0].slot, seen.shown[1].slot);
        EXPECT_TRUE(seen.shown[0].contains(c.start)) << seen.shown[0].notice.summary;
        EXPECT_TRUE(seen.shown[1].contains(c.end)) << seen.shown[1].notice.body;
        EXPECT_FALSE(seen.shown[1].contains(" 0 s")) << seen.shown[1].notice.body;
        EXPECT_NE(seen.shown[0].notice.summary, seen.shown[1].notice.summary);
        summaries.push_back(seen.shown[0].notice.summary);
        summaries.push_back(seen.shown[1].notice.summary);
        // The other languages have their own words.
        const AlarmEvent event{"SN1", "station", UTC0, UTC0 + 5000, 3, std::nullopt};
        for (int lang : {0, 2}) {
            const std::optional<AlarmKind> kind = KindFromKey(c.enabled[0] == 'S' ? "station" : "negativeField");
            EXPECT_NE(StartNotice(*kind, event, StationReason::Silent, lang).summary, StartNotice(*kind, event, StationReason::Silent, 1).summary);
            EXPECT_NE(EndNotice(*kind, event, StationReason::LinkLost, lang).body, EndNotice(*kind, event, StationReason::LinkLost, 1).body);
        }
    }
    std::sort(summaries.begin(), summaries.end());
    EXPECT_EQ(std::unique(summaries.begin(), summaries.end()), summaries.end()) << "two notices say the same";
}

// The alarms message's peak: the extreme while active, in the alarm's own
// unit (negative for the negative field); none while inactive or for a lost link.
TEST(PublishedPeak, NoneWhereNoPeakExists)
{
    AlarmEngine engine(Config("NS"));
    for (AlarmKind kind : ALL_KINDS) EXPECT_FALSE(PublishedPeak(kind, engine.state(kind))) << KindKey(kind);
    for (const Step& step : std::vector<Step>{{0, Op::Connect}, {1, Op::Read, -2.5}, {11, Op::Read, -2.7}})
        Apply(engine, step);
    EXPECT_EQ(PublishedPeak(AlarmKind::NegativeField, engine.state(AlarmKind::NegativeField)), -2.7);
    Apply(engine, {45, Op::Tick});  // 34 s without a reading
    EXPECT_EQ(PublishedPeak(AlarmKind::Station, engine.state(AlarmKind::Station)), 34);
    Apply(engine, {46, Op::Close});
    Apply(engine, {47, Op::Connect});
    Apply(engine, {48, Op::Lost});
    ASSERT_TRUE(engine.state(AlarmKind::Station).active);
    EXPECT_FALSE(PublishedPeak(AlarmKind::Station, engine.state(AlarmKind::Station)));
    EXPECT_FALSE(PublishedPeak(AlarmKind::NegativeField, engine.state(AlarmKind::NegativeField)));
}

TEST_F(Announcer, SwitchedOffMeansStaySilent)
{
    engine.setConfig(WithSound(false, false));
    NotificationSwitch notifications(engine, &notifier);
    AlarmAnnouncer announcer(engine, &notifications, &sound, 2);
    Run({{0, Op::Read, -2.5}, {10, Op::Read, -2.5}});
    EXPECT_TRUE(engine.anyActive());
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_TRUE(sound.calls.empty());
    // Switching the sound on while an alarm waits for its acknowledgement rings at once.
    engine.setConfig(WithSound(true, false));
    EXPECT_EQ(sound.calls, std::vector<bool>{true});
}

// [Alarms] desktopNotifications is the one switch of every notification
// the desktop raises: the instrument's alarms, the lightning warning (a
// discharge makes it a warning) and the site's alarms (told to the switch
// as the console's wiring does). Off, nothing shows; switched off while
// something shows, its end still replaces it and nothing new comes.
TEST_F(Announcer, OneSwitchForEveryNotification)
{
    constexpr int WARNING_SLOT = ALARM_KIND_COUNT, SITE_SLOT = ALARM_KIND_COUNT + 1;
    struct Case {
        const char* name;
        bool onAtStart, onAtEnd;
        std::size_t shown;  // notifications passed, of the three starts and their ends
    };
    const Case cases[] = {
        {"on", true, true, 6},
        {"off", false, false, 0},
        {"switched off meanwhile", true, false, 6},  // the ends replace what shows
        {"switched on meanwhile", false, true, 3},   // the ends alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmEngine alarms(WithSound(false, c.onAtStart));
        WarningEngine warning;
        FakeNotifier seen;
        NotificationSwitch notifications(alarms, &seen);
        AlarmAnnouncer announcer(alarms, &notifications, nullptr, 1);
        WarningAnnouncer warningNotices(warning, notifications, WARNING_SLOT, 1);

        warning.onConnected({At(0), "SN123", "port"});
        Reading discharge;
        discharge.time = At(1);
        discharge.negativeField.value = 0.1;
        discharge.discharge.value = 6.0;
        warning.onReading(discharge);
        ASSERT_EQ(warning.level(), 2);
        for (const Step& step : std::vector<Step>{{0, Op::Connect}, {1, Op::Read, -2.5}, {11, Op::Read, -2.5}})
            Apply(alarms, step);
        ASSERT_TRUE(alarms.anyActive());
        notifications.started(SITE_SLOT, {"Quorel: Site alarm: Site warning", "north"});

        alarms.setConfig(WithSound(false, c.onAtEnd));
        WarningConfig off;
        off.enabled = false;  // switched off: the all-clear
        warning.setConfig(off);
        ASSERT_EQ(warning.level(), 0);
        Apply(alarms, {12, Op::Close});
        notifications.ended(SITE_SLOT, {"Quorel: Site alarm cleared: Site warning", "north"});

        ASSERT_EQ(seen.shown.size(), c.shown);
        std::set<int> slots;
        for (const FakeNotifier::Shown& one : seen.shown) slots.insert(one.slot);
        if (c.shown > 0) {
            EXPECT_EQ(slots, (std::set<int>{KindIndex(AlarmKind::NegativeField), WARNING_SLOT, SITE_SLOT}));
        }
        if (c.shown == 6) {
            const FakeNotifier::Shown& raised = seen.shown[0];
            EXPECT_EQ(raised.slot, WARNING_SLOT);
            EXPECT_TRUE(raised.critical);
            EXPECT_TRUE(raised.contains("Lightning warning")) << raised.notice.summary;
        }
    }
}

TEST(AlarmTexts, WindowTitleSuffixNamesTheActiveAlarms)
{
    AlarmConfig config = Config("NP");
    config.negativeField.delaySeconds = 0;
    config.positiveField.delaySeconds = 0;
    AlarmEngine engine(config);
    EXPECT_TRUE(WindowTitleSuffix(engine, 1).empty());
    Apply(engine, {0, Op::Read, -2.5});
    EXPECT_EQ(WindowTitleSuffix(engine, 1), "Alarm: high field (negative)");
    EXPECT_EQ(WindowTitleSuffix(engine, 0), "Alarm: Hohes Feld (negativ)");
    Apply(engine, {1, Op::Read, -2.5, 2.5});
    EXPECT_EQ(WindowTitleSuffix(engine, 2), "Alarme: champ élevé (négatif), champ élevé (positif)");
    const std::vector<SetPointLine> lines = engine.setPointLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(SetPointLabel(lines[0], 0), "Hohes Feld (negativ): Grenzwert -2,00 kV/m");
}

}  // namespace
