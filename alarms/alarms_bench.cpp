// quorel-alarms-bench: the alarm engine's cost per reading, printed.
// Every alarm on, the longest rapid-change window (600 s, the most samples
// held), a field that swings so that alarms start, peak and clear.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "alarms/alarm_engine.h"
#include "alarms/flash_detector.h"
#include "alarms/warning_engine.h"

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

// The lightning warning with its flash detector at 15 readings a second: a
// noisy field through a storm's swing with a flash step every 20 s.
double RunWarning(long readings, long* flashes)
{
    struct Count : quorel::alarms::WarningListener {
        long flashes = 0;
        void flashDetected(const quorel::alarms::Flash&) override { ++flashes; }
    } count;
    quorel::alarms::WarningEngine engine;
    engine.addListener(&count);
    engine.onConnected({{0, 0}, "bench", "bench"});
    std::uint32_t noise = 1;
    double flash = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= readings; ++i) {
        const std::int64_t ns = i * 66'666'667;
        const double t = static_cast<double>(ns) / 1e9;
        noise = noise * 1664525u + 1013904223u;
        // A flash every 20 s, each recovering with 5 s.
        flash *= std::exp(-1.0 / 15 / 5);
        if (i % 300 == 150) flash -= 0.8;
        const double e = 1.5 * std::sin(t / 900.0) + 0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) + flash;
        quorel::Reading reading;
        reading.time = {1'700'000'000'000 + ns / 1'000'000, ns};
        reading.negativeField.value = e < 0 ? -e : 0.0;
        reading.positiveField.value = e < 0 ? 0.0 : e;
        reading.discharge.value = 0.0;
        engine.onReading(reading);
        if (i % 15 == 0) engine.tick(reading.time);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    *flashes = count.flashes;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(readings);
}

// The warning's network part: three storm cells crossing the area, a network
// flash every `everyMs` (2000: a very active storm, 1800 an hour; 10: a
// continent's feed at 100 a second) and a tick each second. Returns the cost
// per flash, the ticks included.
double RunNetwork(long flashes, std::int64_t everyMs, int* level)
{
    quorel::alarms::WarningConfig config;
    config.position = quorel::alarms::GeoPoint{48.1, 11.5};
    quorel::alarms::WarningEngine engine(config);
    engine.onFeedStatus({quorel::FeedState::Live, 0, {}});
    constexpr double kmPerDegLat = 111.2, kmPerDegLon = 74.2;
    std::uint32_t noise = 7;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < flashes; ++i) {
        const std::int64_t ms = 1'700'000'000'000 + i * everyMs;
        // Each cell crosses in two hours, from 40 km west, one after the other.
        const double hours = static_cast<double>((i * everyMs) % 7'200'000) / 3'600'000;
        const int cell = static_cast<int>(i % 3);
        noise = noise * 1664525u + 1013904223u;
        const double scatter = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 3;
        quorel::NetworkFlash f;
        f.timeUtcNs = ms * 1'000'000;
        f.receivedUtcNs = f.timeUtcNs + 2'000'000'000;
        f.latitude = 48.1 + (cell * 15.0 - 15 + scatter) / kmPerDegLat;
        f.longitude = 11.5 + (-40 + 40 * hours + scatter) / kmPerDegLon;
        engine.onNetworkFlash(f);
        // A tick each second of the flashes' clock.
        if ((ms + everyMs) / 1000 != ms / 1000 || everyMs >= 1000)
            for (std::int64_t t = (ms / 1000 + 1) * 1000; t <= ms + everyMs; t += 1000)
                engine.tick({t + 2000, (t + 2000) * 1'000'000});
        *level = std::max(*level, engine.level());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(flashes);
}

// The detector's yield on synthetic readings (15 a second, noise of
// `sigma`, 0.01 kV/m steps): the share of model flashes (20 C at 7 km,
// recovering in 5 s) found at `km`, one every 30 s.
double Found(double km, double sigma, long flashes)
{
    quorel::alarms::FlashDetector detector;
    detector.connected("bench");
    std::uint32_t state = 12345;
    const auto gauss = [&] {
        double sum = 0;  // Irwin-Hall: near enough Gaussian for noise
        for (int k = 0; k < 12; ++k) {
            state = state * 1664525u + 1013904223u;
            sum += static_cast<double>(state >> 8) / 16777216.0;
        }
        return (sum - 6) * sigma;
    };
    const double step = -quorel::alarms::ModelStepKvPerM(km);
    long found = 0;
    for (long i = 0; i < flashes * 30 * 15; ++i) {
        const double t = static_cast<double>(i) / 15;
        // Every flash so far, each recovering (the field never jumps back).
        double e = 0.4 + gauss();
        for (double at = 15; at <= t; at += 30) e += step * std::exp(-(t - at) / 5);
        e = std::round(e * 100) / 100;
        quorel::Reading r;
        r.time = {static_cast<std::int64_t>(t * 1000), static_cast<std::int64_t>(t * 1e9)};
        r.negativeField.value = e < 0 ? -e : 0.0;
        r.positiveField.value = e < 0 ? 0.0 : e;
        if (detector.reading(r)) ++found;
    }
    return 100.0 * static_cast<double>(found) / static_cast<double>(flashes);
}

// False flashes per hour without lightning: noise of `sigma` on a field that
// wanders in rain-shower-like excursions of up to `swing` kV/m over minutes.
double FalsePerHour(double sigma, double swing, double hours)
{
    quorel::alarms::FlashDetector detector;
    detector.connected("bench");
    std::uint32_t state = 777;
    const auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    long found = 0;
    double bumpStart = 0, bumpLength = 120, bumpSize = 0;
    for (long i = 0; i < static_cast<long>(hours * 3600 * 15); ++i) {
        const double t = static_cast<double>(i) / 15;
        if (t > bumpStart + bumpLength) {
            bumpStart = t;
            bumpLength = 60 + 240 * uniform();
            bumpSize = swing * (2 * uniform() - 1);
        }
        double noise = 0;
        for (int k = 0; k < 12; ++k) noise += uniform();
        const double x = (t - bumpStart) / bumpLength;
        double e = -0.1 + bumpSize * 0.5 * (1 - std::cos(2 * M_PI * x)) + (noise - 6) * sigma;
        e = std::round(e * 100) / 100;
        quorel::Reading r;
        r.time = {static_cast<std::int64_t>(t * 1000), static_cast<std::int64_t>(t * 1e9)};
        r.negativeField.value = e < 0 ? -e : 0.0;
        r.positiveField.value = e < 0 ? 0.0 : e;
        if (detector.reading(r)) ++found;
    }
    return static_cast<double>(found) / hours;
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
    long flashes = 0;
    const long warningReadings = 15L * 3600 * 10;  // 10 hours at 15 a second
    const double ns = RunWarning(warningReadings, &flashes);
    std::printf("lightning warning and flash detector: %8.1f ns per reading (%ld readings, %ld flashes of %ld),"
                " %.4f %% of a core at 15 readings/s\n",
                ns, warningReadings, flashes, warningReadings / 300, ns * 15 / 1e9 * 100);
    int level = 0;
    const long networkFlashes = 1800L * 10;  // 10 hours of a very active storm
    const double perFlash = RunNetwork(networkFlashes, 2000, &level);
    std::printf("network part: %8.1f ns per network flash and its ticks (%ld flashes, highest level %d)\n", perFlash,
                networkFlashes, level);
    const long busyFlashes = 100L * 600;  // 10 minutes at 100 a second
    const double perBusy = RunNetwork(busyFlashes, 10, &level);
    std::printf("network part at 100 flashes/s: %8.1f ns per flash and its ticks, %.3f %% of a core\n", perBusy,
                perBusy * 100 / 1e9 * 100);
    for (double sigma : {0.01, 0.02, 0.04}) {
        std::printf("flashes found, noise %.2f kV/m:", sigma);
        for (double km : {5.0, 10.0, 15.0, 20.0, 25.0, 30.0}) std::printf("  %2.0f km %5.1f %%", km, Found(km, sigma, 200));
        std::printf("\n");
    }
    std::printf("false flashes per hour: fair weather (noise 0.02) %.2f, rain showers (noise 0.06, swings of 3 kV/m)"
                " %.2f\n",
                FalsePerHour(0.02, 0.0, 10), FalsePerHour(0.06, 3.0, 10));
    return 0;
}
