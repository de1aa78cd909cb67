// The warning with a lightning-location network, on virtual time: a flash in
// the area, a storm coming before its first flash there, a storm at 13 km
// moving away (and the mill's own flashes of it), the dwell restarted, a
// lost feed holding, no position, and the network alone without a mill.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alarms/warning_engine.h"
#include "alarms/warning_texts.h"
#include "tests/support/warning_script.h"

namespace {

using namespace quorel;
using namespace quorel::alarms;
using namespace quorel::alarms::testing;

constexpr GeoPoint HOME{48.1, 11.5};

WarningConfig Placed()
{
    WarningConfig c;
    c.position = HOME;
    return c;
}

// The network's flash `km` (east, north) of the station, struck `ago`
// seconds before `now` (virtual seconds of the script).
NetworkFlash At(double eastKm, double northKm, const HostTime& now, double ago = 1)
{
    constexpr double R = 6'371'000, DEG = 3.14159265358979323846 / 180;
    NetworkFlash f;
    f.latitude = HOME.latitude + northKm * 1000 / R / DEG;
    f.longitude = HOME.longitude + eastKm * 1000 / (R * std::cos(HOME.latitude * DEG)) / DEG;
    f.receivedUtcNs = now.utcMs * 1'000'000;
    f.timeUtcNs = f.receivedUtcNs - static_cast<std::int64_t>(ago * 1e9);
    f.kind = NetworkFlashKind::Ground;
    return f;
}

enum class Do { Read, Feed, Flash, Storm };

struct Act {
    Do what;
    double seconds = 0;       // Read, Storm: how long
    double eastKm = 0, northKm = 0;  // Flash: where; Storm: where it starts
    double eastKmh = 0, northKmh = 0;  // Storm: its motion
    double millFlash = 0;     // Storm: each network flash also a mill's step of this size
    FeedState feed = FeedState::Live;
    int level = -1;           // expected after the act (-1 not checked)
    const char* reason = "";  // expected ("" not checked)
    int maxLevel = -1;        // the highest level during the act must not exceed this (-1 not checked)
};

struct Case {
    std::string name;
    bool feed = true;  // a feed configured (a Live status first)
    std::vector<Act> acts;
};

class Station : public WarningListener {
public:
    explicit Station(const WarningConfig& config) : script(config) { script.engine.addListener(this); }
    ~Station() override { script.engine.removeListener(this); }
    void warningChanged(const WarningChange& c) override { highest = std::max(highest, c.to); }
    void networkUnplaced() override { ++unplaced; }

    void Perform(const Act& a)
    {
        highest = script.engine.level();
        switch (a.what) {
        case Do::Read: script.Run({Op::Read, a.seconds, 0.3}); break;
        case Do::Feed: script.engine.onFeedStatus({a.feed, script.At().utcMs, "test"}); break;
        case Do::Flash: script.engine.onNetworkFlash(At(a.eastKm, a.northKm, script.At())); break;
        case Do::Storm:
            // A network flash every 20 s along the track (the mill's step of
            // it 10 s into the 20, the network's report 2 s later).
            for (double s = 0; s < a.seconds; s += 20) {
                script.Run({Op::Read, 12, 0.3, a.millFlash});
                const double h = (s + 10) / 3600;
                script.engine.onNetworkFlash(
                    At(a.eastKm + a.eastKmh * h, a.northKm + a.northKmh * h, script.At(), 2));
                script.Run({Op::Read, 8, 0.3});
            }
            break;
        }
    }
    Script script;
    int highest = 0;
    int unplaced = 0;
};

TEST(WarningNetwork, Levels)
{
    const double MIN = 60;
    const std::vector<Case> cases = {
        {"a flash within the radius: warning",
         true,
         {{Do::Read, 60, 0, 0, 0, 0, 0, FeedState::Live, 0},
          {Do::Flash, 0, 6, 3, 0, 0, 0, FeedState::Live, 2, reason::LIGHTNING_IN_AREA}}},
        {"a flash at 25 km: watch",
         true,
         {{Do::Read, 60},
          {Do::Flash, 0, -25, 0, 0, 0, 0, FeedState::Live, 1, reason::LIGHTNING_NEARBY},
          {Do::Read, 16 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 0}}},
        // From 25 km west at 40 km/h: within the dwell's reach of the area
        // (arrival ≤ 15 min) after some 8 min, its flashes all beyond 15 km.
        {"a storm coming: warning before its first flash in the area",
         true,
         {{Do::Read, 60},
          {Do::Storm, 4 * MIN, -25, 0, 40, 0, 0, FeedState::Live, 1, reason::LIGHTNING_NEARBY},
          {Do::Storm, 5 * MIN, -22.3, 0, 40, 0, 0, FeedState::Live, 2, reason::STORM_APPROACHING}}},
        // The mill's own medium flashes of it would warn (next case); the
        // network places them at 13 km and beyond, moving away.
        {"a storm at 13 km moving away: a watch at most",
         true,
         {{Do::Read, 60},
          {Do::Storm, 8 * MIN, 12, 5, 30, 10, 0.6, FeedState::Live, 1, "", 1}}},
        {"the same mill flashes without a network: flashes closing in",
         false,
         {{Do::Read, 60},
          {Do::Storm, 8 * MIN, 12, 5, 30, 10, 0.6, FeedState::Live, 2, reason::FLASHES_CLOSING}}},
        {"every flash within the radius restarts the dwell",
         true,
         {{Do::Read, 60},
          {Do::Flash, 0, 2, 2, 0, 0, 0, FeedState::Live, 2, reason::LIGHTNING_IN_AREA},
          {Do::Read, 10 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 2},
          {Do::Flash, 0, -4, 1, 0, 0, 0, FeedState::Live, 2, reason::LIGHTNING_IN_AREA},
          {Do::Read, 14 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 2},
          {Do::Read, 2 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 0}}},
        {"a lost feed holds the level; back, the dwell counts again",
         true,
         {{Do::Read, 60},
          {Do::Flash, 0, 2, 2, 0, 0, 0, FeedState::Live, 2},
          {Do::Feed, 0, 0, 0, 0, 0, 0, FeedState::Lost},
          {Do::Read, 30 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 2},
          {Do::Feed, 0, 0, 0, 0, 0, 0, FeedState::Live},
          {Do::Read, 14 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 2},
          {Do::Read, 2 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 0}}},
        {"a feed switched off: its flashes' warning clears on the mill's readings",
         true,
         {{Do::Read, 60},
          {Do::Flash, 0, 2, 2, 0, 0, 0, FeedState::Live, 2},
          {Do::Feed, 0, 0, 0, 0, 0, 0, FeedState::Off},
          {Do::Read, 16 * MIN, 0, 0, 0, 0, 0, FeedState::Live, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station run(Placed());
        if (c.feed) run.script.engine.onFeedStatus({FeedState::Live, run.script.At().utcMs, ""});
        for (std::size_t i = 0; i < c.acts.size(); ++i) {
            SCOPED_TRACE("act " + std::to_string(i));
            const Act& a = c.acts[i];
            run.Perform(a);
            const WarningState s = run.script.engine.state();
            if (a.level >= 0) {
                EXPECT_EQ(s.level, a.level);
            }
            if (*a.reason) {
                EXPECT_EQ(s.reason, a.reason);
            }
            if (a.maxLevel >= 0) {
                EXPECT_LE(run.highest, a.maxLevel);
            }
        }
    }
}

TEST(WarningNetwork, StormStateAndItsText)
{
    Station run(Placed());
    run.script.engine.onFeedStatus({FeedState::Live, run.script.At().utcMs, ""});
    run.Perform({Do::Storm, 9 * 60, -22.3, 8, 40, 0});
    const WarningState s = run.script.engine.state();
    ASSERT_TRUE(s.storm);
    EXPECT_EQ(s.storm->motion, CellMotion::Coming);
    // 16.3 km west and 8 km north of the station, passing 8 km north of it.
    EXPECT_NEAR(s.storm->bearingDeg, 296, 6);
    EXPECT_NEAR(s.storm->distanceKm, 18.2, 1.5);
    ASSERT_TRUE(s.storm->speedKmh && s.storm->arrivalMin);
    EXPECT_NEAR(*s.storm->speedKmh, 40, 6);
    EXPECT_NEAR(*s.storm->arrivalMin, 15.5, 2);
    EXPECT_FALSE(s.networkBlind);
    // The warning line (the desktop's banner) tells it.
    EXPECT_NE(WarningDetails(s, 1).find(WarningStormText(*s.storm, 1)), std::string::npos) << WarningDetails(s, 1);
    WarningStorm shown{292, 12.4, CellMotion::Coming, 40.0, 7.6};
    EXPECT_EQ(WarningStormText(shown, 1), "storm 12 km west, coming, arrival in 8 min");
    EXPECT_EQ(WarningStormText(shown, 0), "Gewitter 12 km westlich, kommt näher, Ankunft in 8 min");
    EXPECT_EQ(WarningStormText({40, 20, CellMotion::Leaving, 30.0, {}}, 2), "orage à 20 km au nord-est, s'éloigne");
    run.script.engine.onFeedStatus({FeedState::Lost, run.script.At().utcMs, "silent"});
    EXPECT_TRUE(run.script.engine.state().networkBlind);
    EXPECT_NE(WarningDetails(run.script.engine.state(), 1).find("lightning network lost: the level holds"),
              std::string::npos);
}

TEST(WarningNetwork, WithoutAPositionFlashesAreIgnoredAndThatIsToldOnce)
{
    Station run(WarningConfig{});
    run.script.engine.onFeedStatus({FeedState::Live, run.script.At().utcMs, ""});
    run.Perform({Do::Read, 30});
    run.Perform({Do::Flash, 0, 1, 1});
    run.Perform({Do::Flash, 0, 2, 1});
    EXPECT_EQ(run.script.engine.level(), 0);
    EXPECT_EQ(run.unplaced, 1);
    EXPECT_FALSE(run.script.engine.state().storm);
}

TEST(WarningNetwork, TheNetworkAloneCountsTheDwellWhileLive)
{
    // No mill: the engine sees only the feed, ticked each second.
    WarningEngine engine(Placed());
    std::int64_t t = 1'700'000'000'000;
    const auto tick = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) engine.tick({t += 1000, t * 1'000'000});
    };
    engine.onFeedStatus({FeedState::Live, t, ""});
    tick(5);
    engine.onNetworkFlash(At(3, 0, {t, 0}));
    EXPECT_EQ(engine.level(), 2);
    tick(14 * 60);
    EXPECT_EQ(engine.level(), 2);
    engine.onFeedStatus({FeedState::Lost, t, "silent"});
    tick(30 * 60);
    EXPECT_EQ(engine.level(), 2);  // nothing seen: no all-clear
    engine.onFeedStatus({FeedState::Live, t, ""});
    tick(2 * 60);
    EXPECT_EQ(engine.level(), 0);
}

}  // namespace
