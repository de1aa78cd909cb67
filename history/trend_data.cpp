#include "history/trend_data.h"

#include "history/recorder.h"

#include <algorithm>
#include <cmath>

namespace quorel::history {

void LiveBuffer::onConnected(const Identity& identity)
{
    if (identity.id != identity_) entries_.clear();
    identity_ = identity.id;
    connected_ = true;
    ++session_;
    changed();
}

void LiveBuffer::onReading(const Reading& reading)
{
    if (!connected_) return;
    entries_.push_back({session_, Recorder::ToSample(reading)});
    const std::int64_t oldest = reading.time.utcMs - spanMs_;
    while (!entries_.empty() && (entries_.front().sample.utcMs < oldest || entries_.size() > kMaxEntries))
        entries_.pop_front();
    changed();
}

void LiveBuffer::onClosed(const HostTime&)
{
    connected_ = false;
    ++session_;
    changed();
}

void LiveBuffer::onLinkLost(const LinkLoss&)
{
    connected_ = false;
    ++session_;
    changed();
}

namespace {

// Tracks current/min/max of one curve inside the shown range, and breaks
// the line at gaps.
struct CurveBuilder {
    CurveBuilder(std::int64_t from, std::int64_t to, int columns, std::int64_t gapMs)
        : decimator(from, to, columns), fromMs(from), toMs(to), gap(gapMs)
    {
    }

    // A stretch [first, last] of `session` with its statistics; count 0
    // means no value there.
    void add(std::int64_t session, std::int64_t first, std::int64_t last, const Stats& st, double current,
             bool absentBreaks)
    {
        if (st.count == 0) {
            if (absentBreaks && hasLast) {
                decimator.gap();
                hasLast = false;
            }
            return;
        }
        if (hasLast && (session != lastSession || first - lastMs > gap)) decimator.gap();
        decimator.addRange(first, st.min, last, st.max);
        hasLast = true;
        lastSession = session;
        lastMs = last;
        if (last >= fromMs && first <= toMs) {
            stats.min = stats.min ? std::min(*stats.min, st.min) : st.min;
            stats.max = stats.max ? std::max(*stats.max, st.max) : st.max;
            stats.current = current;
        }
    }

    MinMaxDecimator decimator;
    std::int64_t fromMs, toMs, gap;
    bool hasLast = false;
    std::int64_t lastSession = 0, lastMs = 0;
    CurveStats stats;
};

constexpr Value kCurveValue[kCurveCount] = {kNegative, kPositive, kDischarge, kTemperature, kHumidity};

const std::optional<double>& ValueOf(const Sample& s, Curve c)
{
    switch (c) {
    case kCurveNegative: return s.negative;
    case kCurvePositive: return s.positive;
    case kCurveDischarge: return s.discharge;
    case kCurveTemperature: return s.temperature;
    case kCurveHumidity: return s.humidity;
    default: break;
    }
    return s.negative;
}

}  // namespace

NetworkClass ClassOf(const NetworkFlashEntry& flash, const NetworkClasses& classes)
{
    if (!flash.distanceKm) return kNetworkUnplaced;
    if (*flash.distanceKm <= classes.nearKm) return kNetworkNear;
    if (*flash.distanceKm <= classes.watchKm) return kNetworkWatch;
    return kNetworkBeyond;
}

void TrendSource::addNetworkFlashes(TrendFrame& f) const
{
    if (store_ == nullptr) return;
    f.networkFlashes = store_->networkFlashes(f.fromMs, f.toMs, kMaxFlashMarks);
    f.networkTally = store_->networkTally(f.fromMs, f.toMs);
}

TrendFrame TrendSource::frame(const std::string& identity, std::int64_t fromMs, std::int64_t toMs, int columns)
{
    TrendFrame f;
    toMs = std::max(toMs, fromMs + 1);
    columns = std::clamp(columns, 1, 20000);
    f.fromMs = fromMs;
    f.toMs = toMs;
    if (store_ != nullptr) f.flashes = store_->flashes(identity, fromMs, toMs, kMaxFlashMarks);
    addNetworkFlashes(f);

    const bool useLive = live_ != nullptr && live_->instrument() == identity && !live_->entries().empty();
    const std::int64_t liveStart = useLive ? live_->entries().front().sample.utcMs : toMs + 1;

    // The past from the database, in whole columns so a range moving by less
    // than a column (the live end) reuses the rows.
    const std::int64_t column = std::max<std::int64_t>(1, (toMs - fromMs) / columns);
    auto floorTo = [column](std::int64_t t) { return t - ((t % column) + column) % column; };
    const bool reachesLive = toMs >= liveStart;
    const std::int64_t needFrom = floorTo(fromMs) - column;
    const std::int64_t needTo = floorTo(std::min(toMs, liveStart)) + column;
    const RangeResult* past = nullptr;
    if (store_ != nullptr && fromMs < liveStart) {
        const bool hit = cacheValid_ && cacheIdentity_ == identity && cacheColumnMs_ == column &&
                         cacheReachesLive_ == reachesLive &&
                         (reachesLive ? cacheFrom_ == needFrom && cacheTo_ == needTo
                                      : cacheFrom_ <= needFrom && cacheTo_ >= needTo);
        if (!hit) {
            const std::int64_t half = reachesLive ? 0 : floorTo((toMs - fromMs) / 2);
            const std::int64_t qFrom = needFrom - half;
            const std::int64_t qTo = std::min(needTo + half, floorTo(liveStart) + column);
            const auto rows = static_cast<int>(std::min<std::int64_t>((qTo - qFrom) / column + 1, 60000));
            cache_ = store_->range(identity, qFrom, qTo, rows);
            ++queries_;
            cacheValid_ = true;
            cacheIdentity_ = identity;
            cacheFrom_ = qFrom;
            cacheTo_ = qTo;
            cacheColumnMs_ = column;
            cacheReachesLive_ = reachesLive;
        }
        past = &cache_;
        f.tier = cache_.tier;
    }

    for (int c = 0; c < kCurveCount; ++c) {
        const auto curve = static_cast<Curve>(c);
        const bool climate = curve == kCurveTemperature || curve == kCurveHumidity;
        CurveBuilder b(fromMs, toMs, columns, climate ? kClimateGapMs : kChannelGapMs);
        std::int64_t pastEnd = -1;
        if (past != nullptr) {
            for (const Bucket& row : past->rows) {
                pastEnd = row.lastMs;
                // Rows read ahead for panning that lie off the range.
                if (row.lastMs < needFrom || row.firstMs > toMs + column) continue;
                const Stats& st = row.values[kCurveValue[c]];
                b.add(row.session, row.firstMs, row.lastMs, st, st.mean(), !climate);
            }
        }
        if (useLive) {
            // Live sessions are numbered apart from the database's; at the
            // handover only the time between the values decides on a gap.
            const std::int64_t offset = -1'000'000'000;
            bool handover = true;
            const auto& entries = live_->entries();
            const std::int64_t first = std::max(pastEnd + 1, fromMs - column);
            const auto begin = std::lower_bound(entries.begin(), entries.end(), first,
                                                [](const LiveBuffer::Entry& e, std::int64_t t) { return e.sample.utcMs < t; });
            for (auto it = begin; it != entries.end(); ++it) {
                const LiveBuffer::Entry& e = *it;
                const std::int64_t t = e.sample.utcMs;
                if (t <= pastEnd || t < fromMs - column) continue;
                if (handover && b.hasLast) b.lastSession = offset + e.session;
                handover = false;
                const std::optional<double>& v = ValueOf(e.sample, curve);
                Stats st;
                if (v) st = {1, *v, *v, *v};
                b.add(offset + e.session, t, t, st, v.value_or(0.0), !climate);
            }
        }
        f.series[c] = b.decimator.take();
        f.stats[c] = b.stats;
    }
    return f;
}

}  // namespace quorel::history
