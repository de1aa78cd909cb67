// The simulator's storm course on model time: the channels follow the stated
// timeline, everything else of the model runs as without it, and the alarms
// with their example values start and clear where the timeline says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "alarms/alarm_engine.h"
#include "sim/model/instrument_model.h"

namespace {

using sim::InstrumentModel;

int Payload(InstrumentModel& model, const std::string& command)
{
    const std::string reply = model.Answer(command);
    const std::size_t start = reply.find("\r\n") + 2;
    return std::stoi(reply.substr(start, reply.size() - start - 2));
}

sim::ModelOptions Storm()
{
    sim::ModelOptions options;
    options.course = sim::FieldCourse::Storm;
    return options;
}

struct Point {
    long long ms;
    int field;      // "RV" and "BV"
    int discharge;  // "YV"
};

TEST(SimCourse, ChannelsFollowTheTimelineAndRepeat)
{
    InstrumentModel model(Storm());
    const Point points[] = {
        {10000, 50, 0},   {20000, 50, 0},  {35000, 155, 0}, {50000, 260, 0}, {89900, 260, 0},
        {90000, 380, 120}, {91000, 380, 110}, {97000, 380, 50}, {99900, 380, 21}, {102000, 358, 0}, {115000, 215, 0},
        {130000, 50, 0},  {179900, 50, 0},  {180000 + 70000, 260, 0}, {180000 + 90000, 380, 120},
    };
    for (const Point& point : points) {
        model.AdvanceMs(point.ms - model.NowMs());
        EXPECT_EQ(Payload(model, "RV"), point.field) << point.ms;
        EXPECT_EQ(Payload(model, "BV"), point.field) << point.ms;
        EXPECT_EQ(Payload(model, "YV"), point.discharge) << point.ms;
    }
    // Uneven steps reach the same values: the course runs on the model's ticks.
    InstrumentModel uneven(Storm());
    for (long long ms = 0; ms < 91000; ms += 37) uneven.AdvanceMs(37);
    uneven.AdvanceMs(91000 - uneven.NowMs());
    EXPECT_EQ(Payload(uneven, "RV"), 380);
    EXPECT_EQ(Payload(uneven, "YV"), 110);
}

TEST(SimCourse, EverythingElseRunsAsWithoutIt)
{
    sim::ModelOptions driftOptions;
    driftOptions.course = sim::FieldCourse::Drift;
    InstrumentModel drift(driftOptions), storm(Storm()), fair;
    drift.AdvanceMs(95000);
    storm.AdvanceMs(95000);
    fair.AdvanceMs(95000);
    for (const char* command : {"TIME", "TM", "RH", "USB", "PNT", "REL 0", "REL 4", "ID"}) {
        EXPECT_EQ(drift.Answer(command), storm.Answer(command)) << command;
        EXPECT_EQ(drift.Answer(command), fair.Answer(command)) << command;
    }
    // And the drift is no scripted course.
    EXPECT_NE(Payload(drift, "RV"), 380);
}

// The program's view of the channels: the negative field with its sign,
// full scale 3.99, the discharge in tenths.
quorel::Reading ReadingOf(InstrumentModel& model, std::int64_t ms)
{
    const auto field = [](int n) { return (n > 395 ? 399 : n) / 100.0; };
    quorel::Reading reading;
    reading.time.utcMs = 1'700'000'000'000 + ms;
    reading.time.monotonicNs = ms * 1'000'000;
    reading.negativeField.value = -field(Payload(model, "RV"));
    reading.positiveField.value = field(Payload(model, "BV"));
    reading.discharge.value = Payload(model, "YV") / 10.0;
    return reading;
}

TEST(SimCourse, ExampleAlarmsStartAndClearOnTheTimeline)
{
    using quorel::alarms::AlarmKind;
    quorel::alarms::AlarmConfig config;  // the example values, every alarm switched on
    config.negativeField.enabled = config.positiveField.enabled = config.rapidChange.enabled = true;
    config.discharge.enabled = config.station.enabled = true;
    quorel::alarms::AlarmEngine engine(config);

    struct Span {
        std::int64_t startMs = -1, endMs = -1;
    };
    std::map<std::string, Span> spans;
    struct Log : quorel::alarms::AlarmListener {
        std::map<std::string, Span>* spans;
        void alarmStarted(const quorel::alarms::AlarmEvent& e) override
        {
            (*spans)[e.kind].startMs = e.startUtcMs - 1'700'000'000'000;
        }
        void alarmCleared(const quorel::alarms::AlarmEvent& e) override
        {
            (*spans)[e.kind].endMs = *e.endUtcMs - 1'700'000'000'000;
        }
    } log;
    log.spans = &spans;
    engine.addListener(&log);

    InstrumentModel model(Storm());
    engine.onConnected({{1'700'000'000'000, 0}, "Quorel Mill-2 SN123 V1.2", "sim"});
    for (std::int64_t ms = 60; ms <= 185000; ms += 60) {  // one poll step every 60 ms
        model.AdvanceMs(60);
        engine.onReading(ReadingOf(model, ms));
        engine.tick({1'700'000'000'000 + ms, ms * 1'000'000});
    }
    const auto near = [](std::int64_t actual, std::int64_t expected) {
        return actual >= expected && actual <= expected + 200;
    };
    // 2.00 kV/m is reached at 41.5 s, the delay of 10 s ends at 51.5 s; back
    // under 1.70 at 119.2 s, clear 60 s later.
    for (const char* kind : {"negativeField", "positiveField"}) {
        EXPECT_TRUE(near(spans[kind].startMs, 51500)) << kind << " " << spans[kind].startMs;
        EXPECT_TRUE(near(spans[kind].endMs, 179200)) << kind << " " << spans[kind].endMs;
    }
    // The jump of 1.20 kV/m at 90 s; the last value before it leaves the 5 s
    // window at 94.9 s.
    EXPECT_TRUE(near(spans["rapidChange"].startMs, 90000)) << spans["rapidChange"].startMs;
    EXPECT_TRUE(near(spans["rapidChange"].endMs, 154900)) << spans["rapidChange"].endMs;
    // 12.0 at 90 s, under 5.0 from 97.1 s.
    EXPECT_TRUE(near(spans["discharge"].startMs, 90000)) << spans["discharge"].startMs;
    EXPECT_TRUE(near(spans["discharge"].endMs, 157100)) << spans["discharge"].endMs;
    EXPECT_EQ(spans.count("station"), 0u);
    EXPECT_FALSE(engine.anyActive());
}

// A working mill's field always moves: the stuck-readings alarm must never
// fire on the simulator with a stuckMinutes of 2 or more. The longest time
// either course holds both channels to the same step over a model hour,
// sampled at the model's 100 ms tick.
TEST(SimCourse, TheFieldMovesByAStepWithinMinutesOnEveryCourse)
{
    struct CourseCase {
        const char* name;
        sim::FieldCourse course;
        std::uint32_t seed;
        long long longestAllowedMs;
    };
    const CourseCase cases[] = {
        // The drift moves by up to two steps every tick.
        {"drift seed 1", sim::FieldCourse::Drift, 1, 2000},
        {"drift seed 3", sim::FieldCourse::Drift, 3, 2000},
        {"drift seed 99", sim::FieldCourse::Drift, 99, 2000},
        // The storm's calm: 130 s to 200 s of its cycle at 0.50 kV/m.
        {"storm", sim::FieldCourse::Storm, 1, 90000},
    };
    for (const CourseCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ModelOptions options;
        options.course = c.course;
        options.seed = c.seed;
        InstrumentModel model(options);
        int lastR = Payload(model, "RV"), lastB = Payload(model, "BV");
        long long changedMs = 0, longestMs = 0;
        while (model.NowMs() < 3'600'000) {
            model.AdvanceMs(100);
            const int r = Payload(model, "RV"), b = Payload(model, "BV");
            if (r != lastR || b != lastB) changedMs = model.NowMs();
            longestMs = std::max(longestMs, model.NowMs() - changedMs);
            lastR = r;
            lastB = b;
        }
        EXPECT_LE(longestMs, c.longestAllowedMs);
        EXPECT_LT(longestMs, 120000);
    }
}

}  // namespace
