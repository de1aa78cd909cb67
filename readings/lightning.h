// The stream of a lightning-location network: the flashes a feed reports
// (an MQTT topic, an adapter program, a replayed file), each with its place
// and time, and the feed's own state. One stream per feed; the warning and
// the site subscribe to it as they subscribe to an instrument's readings.
//
// Contract for subscribers (as for ReadingsSink):
//  - every call arrives on the main thread, in the order the feed produced it;
//  - a subscriber returns at once;
//  - a subscriber sees flashes and states, never the feed: it cannot steer it.
//
// This header depends on nothing of the program and on no Qt module.
#pragma once

#include <cstdint>
#include <string>

#include "readings/subscribers.h"

namespace quorel {

enum class NetworkFlashKind { Unknown, Ground, Cloud };

// One flash as the network located it.
struct NetworkFlash {
    std::int64_t timeUtcNs = 0;      // when it struck, nanoseconds since 1970-01-01T00:00:00Z
    std::int64_t receivedUtcNs = 0;  // when the feed delivered it (host clock)
    double latitude = 0;             // degrees, WGS 84
    double longitude = 0;
    NetworkFlashKind kind = NetworkFlashKind::Unknown;
};

// The feed's state. Lost: nothing heard for the keepalive span (or the
// source itself failed): its part of the warning cannot see and holds.
enum class FeedState { Off, Connecting, Live, Lost };

struct FeedStatus {
    FeedState state = FeedState::Off;
    std::int64_t sinceUtcMs = 0;  // host clock, when this state began
    std::string reason;           // why lost or connecting, in the operator's words (English; the log's)
};

class LightningSink {
public:
    virtual ~LightningSink() = default;
    virtual void onNetworkFlash(const NetworkFlash&) {}
    virtual void onFeedStatus(const FeedStatus&) {}
};

class LightningBus {
public:
    void subscribe(LightningSink* sink) { sinks_.add(sink); }
    void unsubscribe(LightningSink* sink) { sinks_.remove(sink); }
    bool empty() const { return sinks_.empty(); }

    void flash(const NetworkFlash& f) { sinks_.deliver([&](LightningSink& s) { s.onNetworkFlash(f); }); }
    void status(const FeedStatus& st) { sinks_.deliver([&](LightningSink& s) { s.onFeedStatus(st); }); }

private:
    Subscribers<LightningSink> sinks_;
};

}  // namespace quorel
