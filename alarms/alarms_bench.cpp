// quorel-alarms-bench: the alarm engine's cost per reading, printed.
// Every alarm on, the longest rapid-change window (600 s, the most samples
// held), a field that swings so that alarms start, peak and clear.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "alarms/alarm_engine.h"

namespace {

struct Counter : quorel::alarms::AlarmListener {
    long events = 0;
    void alarmStarted(const quorel::alarms::AlarmEvent&) override { ++events; }
    void alarmCleared(const quorel::alarms::AlarmEvent&) override { ++events; }
    void alarmPeakUpdated(const quorel::alarms::AlarmEvent&) override { ++events; }
};

double Run(double windowSeconds, long readings, long* events)
{
    quorel::alarms::AlarmConfig config;
    config.negativeField.enabled = config.positiveField.enabled = config.rapidChange.enabled = true;
    config.discharge.enabled = config.station.enabled = true;
    config.rapidChange.windowSeconds = windowSeconds;
    quorel::alarms::AlarmEngine engine(config);
    Counter counter;
    engine.addListener(&counter);
    engine.onConnected({{0, 0}, "bench", "bench"});

    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= readings; ++i) {
        const std::int64_t ms = i * 60;  // the poll pace
        quorel::Reading reading;
        reading.time = {1'700'000'000'000 + ms, ms * 1'000'000};
        const double swing = 2.2 * std::sin(static_cast<double>(ms) / 90000.0) + 0.3 * std::sin(ms * 0.37);
        reading.negativeField.value = -std::fabs(swing);
        reading.positiveField.value = std::fabs(swing * 0.9);
        reading.discharge.value = (i % 2000) < 50 ? 8.0 : 0.0;
        engine.onReading(reading);
        if (i % 16 == 0) engine.tick(reading.time);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    *events = counter.events;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(readings);
}

}  // namespace

int main()
{
    const long readings = 2'000'000;  // 33 hours at the poll pace
    for (double window : {5.0, 600.0}) {
        long events = 0;
        const double ns = Run(window, readings, &events);
        std::printf("rapid-change window %5.0f s: %8.1f ns per reading (%ld readings, %ld events)\n", window, ns,
                    readings, events);
    }
    return 0;
}
