// Drawing data: min/max decimation keeps every column's extremes with a
// bounded number of points; the trend frame breaks lines at gaps, joins the
// database and the live buffer without doubles and reports current/min/max.
#include "history/decimate.h"
#include "history/recorder.h"
#include "history/trend_data.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <random>

using namespace quorel;
using namespace quorel::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;

int CountNaN(const Series& s) { return static_cast<int>(std::count_if(s.v.begin(), s.v.end(), [](double v) { return std::isnan(v); })); }

}  // namespace

TEST(Decimate, EveryColumnKeepsItsExtremesWithAtMostTwoPoints)
{
    struct Case {
        int points;
        int columns;
    };
    for (const Case c : {Case{1'000'000, 500}, Case{20'000, 1920}, Case{5000, 7}}) {
        SCOPED_TRACE(c.points);
        std::mt19937 rng(c.points);
        std::normal_distribution<double> step(0.0, 1.0);
        std::uniform_int_distribution<int> where(0, c.points - 1);
        std::vector<double> values(static_cast<std::size_t>(c.points));
        double x = 0;
        for (double& v : values) v = x += step(rng);
        for (int k = 0; k < 20; ++k) values[static_cast<std::size_t>(where(rng))] = (k % 2 ? 1 : -1) * 1e6 * (k + 1);

        const std::int64_t from = kStart, to = kStart + c.points * 10LL;
        MinMaxDecimator d(from, to, c.columns);
        std::map<std::int64_t, std::pair<double, double>> expect;  // column -> (min, max)
        for (int i = 0; i < c.points; ++i) {
            d.add(from + i * 10LL, values[static_cast<std::size_t>(i)]);
            const std::int64_t col = static_cast<std::int64_t>(i) * 10 * c.columns / (to - from);
            auto [it, fresh] = expect.try_emplace(col, values[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(i)]);
            it->second.first = std::min(it->second.first, values[static_cast<std::size_t>(i)]);
            it->second.second = std::max(it->second.second, values[static_cast<std::size_t>(i)]);
        }
        const Series s = d.take();
        EXPECT_LE(s.v.size(), 2u * static_cast<std::size_t>(c.columns));
        EXPECT_TRUE(std::is_sorted(s.t.begin(), s.t.end()));
        std::map<std::int64_t, std::pair<double, double>> got;
        for (std::size_t i = 0; i < s.v.size(); ++i) {
            const auto t = static_cast<std::int64_t>(std::llround(s.t[i] * 1000.0));
            const std::int64_t col = (t - from) * c.columns / (to - from);
            auto [it, fresh] = got.try_emplace(col, s.v[i], s.v[i]);
            it->second.first = std::min(it->second.first, s.v[i]);
            it->second.second = std::max(it->second.second, s.v[i]);
        }
        EXPECT_EQ(got, expect);
        EXPECT_EQ(*std::max_element(s.v.begin(), s.v.end()), 1e6 * 20);
    }
}

TEST(Decimate, FewValuesPassUnchangedAndGapsBreakOnce)
{
    MinMaxDecimator d(kStart, kStart + 10'000, 1000);
    d.gap();  // nothing yet: no break
    d.add(kStart + 100, 1.0);
    d.add(kStart + 200, 2.0);
    d.gap();
    d.gap();
    d.add(kStart + 5000, 3.0);
    d.addRange(kStart + 6000, -1.0, kStart + 5900, 4.0);  // highest first
    const Series s = d.take();
    ASSERT_EQ(s.v.size(), 6u);
    EXPECT_EQ(s.v[0], 1.0);
    EXPECT_EQ(s.v[1], 2.0);
    EXPECT_TRUE(std::isnan(s.v[2]));
    EXPECT_EQ(s.v[3], 3.0);
    EXPECT_EQ(s.v[4], 4.0);
    EXPECT_EQ(s.v[5], -1.0);
    EXPECT_DOUBLE_EQ(s.t[4], (kStart + 5900) / 1000.0);
}

namespace {

Reading At(std::int64_t ms, std::optional<double> negative, bool climate = false)
{
    Reading r;
    r.time = {kStart + ms, ms * 1'000'000};
    r.negativeField.value = negative;
    r.positiveField.value = 5.0;
    r.discharge.value = 0.0;
    r.climateRead = climate;
    r.temperature = 20.0 + static_cast<double>(ms) / 100000.0;
    return r;
}

Identity Id(const std::string& id, std::int64_t ms)
{
    Identity i;
    i.id = id;
    i.time = {kStart + ms, ms * 1'000'000};
    return i;
}

}  // namespace

TEST(TrendFrame, LiveLinesBreakAtSessionsAndMissingValuesNotAtClimateSteps)
{
    LiveBuffer live;
    live.onConnected(Id("Mill", 0));
    for (int i = 0; i < 100; ++i) live.onReading(At(i * 70, i == 50 ? std::nullopt : std::optional<double>(i), i % 20 == 0));
    live.onClosed({kStart + 8000, 0});
    live.onConnected(Id("Mill", 8500));  // reconnect soon after: still a gap
    for (int i = 0; i < 10; ++i) live.onReading(At(9000 + i * 70, i, true));

    TrendSource source(nullptr, &live);
    const TrendFrame f = source.frame("Mill", kStart, kStart + 10'000, 100000);
    EXPECT_EQ(CountNaN(f.series[kCurveNegative]), 2);    // missing value, new session
    EXPECT_EQ(CountNaN(f.series[kCurvePositive]), 1);    // new session only
    EXPECT_EQ(CountNaN(f.series[kCurveTemperature]), 1);  // every 20th step joined
    EXPECT_EQ(f.series[kCurveTemperature].v.size(), 5u + 1u + 10u);
    // The instrument reports sizes; the trend shows the field with its sign.
    EXPECT_EQ(f.stats[kCurveNegative].min, -99.0);
    EXPECT_EQ(f.stats[kCurveNegative].max, 0.0);
    EXPECT_EQ(f.stats[kCurveNegative].current, -9.0);
    EXPECT_FALSE(f.stats[kCurveHumidity].current.has_value());  // never a value

    // Another instrument's frame takes nothing from this buffer.
    const TrendFrame other = source.frame("Mill 2", kStart, kStart + 10'000, 1000);
    EXPECT_TRUE(other.series[kCurveNegative].v.empty());
}

TEST(TrendFrame, PastFromTheDatabaseJoinsTheLiveBufferWithoutDoubles)
{
    QTemporaryDir dir;
    StoreOptions o;
    o.nowUtcMs = [] { return kStart + 3'600'000; };
    Store store((dir.path() + "/h.sqlite").toStdString(), o);
    Recorder recorder(store);
    LiveBuffer live(60'000);  // one minute in memory
    ReadingsBus bus;
    bus.subscribe(&recorder);
    bus.subscribe(&live);
    bus.connected(Id("Mill", 0));
    for (int i = 0; i < 3000; ++i) bus.reading(At(i * 100, i));  // 5 minutes, 10 a second
    ASSERT_LT(live.entries().size(), 700u);

    TrendSource source(&store, &live);
    // Each reading a column of its own: every value appears exactly once.
    const TrendFrame f = source.frame("Mill", kStart, kStart + 300'000, 3000);
    EXPECT_EQ(f.tier, Tier::Raw);
    const Series& s = f.series[kCurveNegative];
    EXPECT_EQ(CountNaN(s), 0);
    ASSERT_EQ(s.v.size(), 3000u);
    for (std::size_t i = 0; i < s.v.size(); ++i) ASSERT_EQ(s.v[i], -static_cast<double>(i));
    EXPECT_EQ(f.stats[kCurveNegative].current, -2999.0);
    EXPECT_EQ(source.queries(), 1);
    // Less than a column later: the rows are reused.
    source.frame("Mill", kStart + 50, kStart + 300'050, 3000);
    EXPECT_EQ(source.queries(), 1);
}

TEST(TrendFrame, PanningThePastReusesRowsReadAhead)
{
    QTemporaryDir dir;
    StoreOptions o;
    o.nowUtcMs = [] { return kStart + 3'600'000; };
    Store store((dir.path() + "/h.sqlite").toStdString(), o);
    const std::int64_t s = store.beginSession("Mill", "p", kStart);
    std::vector<Sample> batch;
    for (int i = 0; i < 36000; ++i) {
        Sample x;
        x.utcMs = kStart + i * 100LL;
        x.negative = i;
        batch.push_back(x);
    }
    ASSERT_TRUE(store.append(s, batch));
    TrendSource source(&store, nullptr);
    const std::int64_t from = kStart + 1'200'000, span = 600'000;
    const TrendFrame first = source.frame("Mill", from, from + span, 600);
    EXPECT_EQ(source.queries(), 1);
    // Four pan steps of a tenth back: same rows; the same picture as asked afresh.
    TrendFrame panned;
    for (int k = 1; k <= 4; ++k) panned = source.frame("Mill", from - k * span / 10, from - k * span / 10 + span, 600);
    EXPECT_EQ(source.queries(), 1);
    TrendSource fresh(&store, nullptr);
    const TrendFrame expect = fresh.frame("Mill", from - 4 * span / 10, from - 4 * span / 10 + span, 600);
    EXPECT_EQ(panned.series[kCurveNegative].v, expect.series[kCurveNegative].v);
    EXPECT_EQ(panned.stats[kCurveNegative].min, expect.stats[kCurveNegative].min);
    EXPECT_EQ(panned.stats[kCurveNegative].max, expect.stats[kCurveNegative].max);
    // Beyond half a span: read again.
    source.frame("Mill", from - span, from, 600);
    EXPECT_EQ(source.queries(), 2);
}
