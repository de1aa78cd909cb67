// What the trend window draws: for a time range and a width in pixel
// columns, the decimated points of each curve and their current, lowest and
// highest value, from the database for the past and from the live buffer
// for the last minutes (which the database has not all committed yet).
#pragma once

#include "history/decimate.h"
#include "history/store.h"
#include "readings/readings.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace quorel::history {

enum Curve { kCurveNegative = 0, kCurvePositive, kCurveDischarge, kCurveTemperature, kCurveHumidity, kCurveCount };

// A channel's line breaks where consecutive values lie further apart than
// this (a pause of the poll step, e.g. while the event log is read).
constexpr std::int64_t kChannelGapMs = 3000;
// Temperature and humidity are read every twentieth step only.
constexpr std::int64_t kClimateGapMs = 15000;

// The readings of the last minutes of the connected instrument, in memory.
class LiveBuffer : public ReadingsSink {
public:
    static constexpr std::int64_t kDefaultSpanMs = 15 * 60 * 1000;
    // Bound on entries, for a poll step faster than expected.
    static constexpr std::size_t kMaxEntries = 30000;

    explicit LiveBuffer(std::int64_t spanMs = kDefaultSpanMs) : spanMs_(spanMs) {}

    struct Entry {
        std::int64_t session;  // changes at every connect, close and loss
        Sample sample;
    };

    void onConnected(const Identity& identity) override;
    void onReading(const Reading& reading) override;
    void onClosed(const HostTime& time) override;
    void onLinkLost(const LinkLoss& loss) override;

    const std::string& instrument() const { return identity_; }
    bool connected() const { return connected_; }
    const std::deque<Entry>& entries() const { return entries_; }
    // Runs after every change (a new reading, a connection event); keep it
    // short (e.g. schedule a redraw).
    void setChangeCallback(std::function<void()> callback) { onChange_ = std::move(callback); }

private:
    void changed()
    {
        if (onChange_) onChange_();
    }

    std::int64_t spanMs_;
    std::string identity_;
    bool connected_ = false;
    std::int64_t session_ = 0;
    std::deque<Entry> entries_;
    std::function<void()> onChange_;
};

struct CurveStats {
    std::optional<double> current, min, max;
};

struct TrendFrame {
    std::int64_t fromMs = 0, toMs = 0;
    Tier tier = Tier::Raw;  // the database table the past came from
    std::array<Series, kCurveCount> series;
    std::array<CurveStats, kCurveCount> stats;
    // The flashes found in the field readings within the range, oldest
    // first, at most kMaxFlashMarks.
    std::vector<FlashEntry> flashes;
    // The lightning network's flashes within the range, oldest first, at
    // most kMaxFlashMarks.
    std::vector<NetworkFlashEntry> networkFlashes;
    // All of them within the range, however many, and the nearest.
    Store::NetworkTally networkTally;
};

inline constexpr int kMaxFlashMarks = 2000;

// The network's flashes by distance from the station: within the warning's
// radius, within its watch distance, beyond, and those without a distance
// (no position configured). Limits inclusive, as the warning takes them.
enum NetworkClass { kNetworkNear = 0, kNetworkWatch, kNetworkBeyond, kNetworkUnplaced, kNetworkClassCount };

struct NetworkClasses {
    double nearKm = 10;
    double watchKm = 30;
};

NetworkClass ClassOf(const NetworkFlashEntry& flash, const NetworkClasses& classes);

class TrendSource {
public:
    // Either may be null.
    TrendSource(Store* store, const LiveBuffer* live) : store_(store), live_(live) {}

    // The frame of `identity` over [fromMs, toMs] for `columns` pixel columns.
    // At the live end the database is asked again when the range moved by a
    // column; in the past, half a span more is read on either side, so pan
    // steps up to that reuse the rows. invalidate() forgets them.
    TrendFrame frame(const std::string& identity, std::int64_t fromMs, std::int64_t toMs, int columns);
    // Fills `f`'s network flashes and their tally over its range (they
    // belong to no instrument; frame() fills them too).
    void addNetworkFlashes(TrendFrame& f) const;
    // Forget cached rows (e.g. after a commit the window wants to see).
    void invalidate() { cacheValid_ = false; }
    // Database queries made so far.
    int queries() const { return queries_; }

private:
    Store* store_;
    const LiveBuffer* live_;
    bool cacheValid_ = false;
    std::string cacheIdentity_;
    std::int64_t cacheFrom_ = 0, cacheTo_ = 0;
    std::int64_t cacheColumnMs_ = 0;
    bool cacheReachesLive_ = false;
    RangeResult cache_;
    int queries_ = 0;
};

}  // namespace quorel::history
