#include "readings/readings.h"

#include <chrono>
#include <cmath>

namespace quorel {

namespace {

std::function<HostTime()>& HostClock()
{
    static std::function<HostTime()> clock;
    return clock;
}

}  // namespace

void SetHostClock(std::function<HostTime()> clock) { HostClock() = std::move(clock); }

HostTime NowHostTime()
{
    if (const auto& clock = HostClock()) return clock();
    using namespace std::chrono;
    HostTime t;
    t.utcMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    t.monotonicNs = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    return t;
}

std::optional<double> SignedNegativeField(const std::optional<double>& reported)
{
    if (!reported) return std::nullopt;
    return -std::fabs(*reported);
}

void ReadingsBus::connected(const Identity& v) { deliver([&](ReadingsSink& s) { s.onConnected(v); }); }
void ReadingsBus::reading(const Reading& v) { deliver([&](ReadingsSink& s) { s.onReading(v); }); }
void ReadingsBus::settings(const DeviceSettings& v) { deliver([&](ReadingsSink& s) { s.onSettings(v); }); }
void ReadingsBus::eventLogStarted() { deliver([](ReadingsSink& s) { s.onEventLogStarted(); }); }
void ReadingsBus::eventRecord(const EventRecord& v) { deliver([&](ReadingsSink& s) { s.onEventRecord(v); }); }
void ReadingsBus::eventLogFinished() { deliver([](ReadingsSink& s) { s.onEventLogFinished(); }); }
void ReadingsBus::closed(const HostTime& v) { deliver([&](ReadingsSink& s) { s.onClosed(v); }); }
void ReadingsBus::linkLost(const LinkLoss& v) { deliver([&](ReadingsSink& s) { s.onLinkLost(v); }); }

}  // namespace quorel
