#include "readings/readings.h"

#include <algorithm>
#include <chrono>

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

void ReadingsBus::subscribe(ReadingsSink* sink)
{
    if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
        sinks_.push_back(sink);
}

void ReadingsBus::unsubscribe(ReadingsSink* sink)
{
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

template <typename Call>
void ReadingsBus::deliver(Call call)
{
    // A copy: a subscriber that subscribes or unsubscribes while being
    // called does not invalidate the walk.
    const std::vector<ReadingsSink*> sinks = sinks_;
    for (ReadingsSink* sink : sinks) {
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) call(*sink);
    }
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
