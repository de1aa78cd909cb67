// The site's level with the lightning network's raised into it: the higher
// level wins with its reason and start; at the same level the later
// all-clear wins, a holding trigger over any countdown.
#include <gtest/gtest.h>

#include "app/site/site_lightning.h"

using quorel::alarms::WarningState;
using quorel::console::SiteLevelState;
using quorel::site::RaiseByNetwork;

namespace {

SiteLevelState Stations(int level, std::optional<std::int64_t> clearsIn)
{
    SiteLevelState s;
    s.level = level;
    s.sinceUtcMs = 1000;
    s.station = level > 0 ? "north" : "";
    s.reason = level > 0 ? "near flashes" : "";
    s.clearsInSeconds = clearsIn;
    s.stationsOnline = 3;
    return s;
}

WarningState Network(int level, std::optional<int> clearsIn)
{
    WarningState w;
    w.level = level;
    w.sinceUtcMs = 2000;
    w.reason = level > 0 ? "lightning within the area" : "";
    w.clearsIn = clearsIn;
    return w;
}

}  // namespace

TEST(SiteLightning, RaisesTheSiteLevel)
{
    struct Case {
        const char* what;
        SiteLevelState stations;
        WarningState network;
        int level;
        std::string reasonText;
        std::optional<std::int64_t> clearsIn;
        std::int64_t since;
    };
    const Case cases[] = {
        {"both clear", Stations(0, {}), Network(0, {}), 0, "", std::nullopt, 1000},
        {"the network alone", Stations(0, {}), Network(2, {}), 2, "lightning within the area", std::nullopt, 2000},
        {"the network above a watch", Stations(1, 300), Network(2, 600), 2, "lightning within the area", 600, 2000},
        {"the stations above", Stations(2, {}), Network(1, {}), 2, "north: near flashes", std::nullopt, 1000},
        {"same level, the network holding", Stations(2, 120), Network(2, {}), 2, "lightning within the area",
         std::nullopt, 1000},
        {"same level, the network later", Stations(2, 120), Network(2, 600), 2, "lightning within the area", 600, 1000},
        {"same level, the stations later", Stations(2, 600), Network(2, 120), 2, "north: near flashes", 600, 1000},
        {"same level, the stations holding", Stations(2, {}), Network(2, 120), 2, "north: near flashes", std::nullopt,
         1000},
    };
    for (const Case& c : cases) {
        const SiteLevelState out = RaiseByNetwork(c.stations, c.network);
        EXPECT_EQ(out.level, c.level) << c.what;
        EXPECT_EQ(out.reasonText(), c.reasonText) << c.what;
        EXPECT_EQ(out.clearsInSeconds, c.clearsIn) << c.what;
        EXPECT_EQ(out.sinceUtcMs, c.since) << c.what;
        EXPECT_EQ(out.stationsOnline, 3) << c.what;  // the stations' counts stay theirs
    }
}

TEST(SiteLightning, TheEnginesStormInTheSitesTerms)
{
    EXPECT_FALSE(quorel::site::StormOf(std::nullopt));
    quorel::alarms::WarningStorm storm;
    storm.bearingDeg = 44;
    storm.distanceKm = 12.5;
    storm.motion = quorel::alarms::CellMotion::Coming;
    storm.arrivalMin = 9;
    const auto e = quorel::site::StormOf(storm);
    ASSERT_TRUE(e);
    EXPECT_STREQ(quorel::console::MotionKey(e->motion), "coming");
    EXPECT_EQ(e->distanceKm, 12.5);
    EXPECT_EQ(e->arrivalMinutes, 9);
    EXPECT_FALSE(e->speedKmh);
}
