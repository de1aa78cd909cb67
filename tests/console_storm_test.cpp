// The site's lightning picture: the stations' warning and flash messages,
// one flash seen by several stations counted once, a flash placed from its
// steps at a ring of stations, the storm's bearing, motion and arrival as it
// crosses the ring, and the site level. On injected time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/languages.h"
#include "console/message.h"
#include "console/site.h"
#include "console/site_storm.h"
#include "console/texts.h"

using namespace quorel;
using namespace quorel::console;

namespace {

constexpr std::int64_t kEpochMs = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
constexpr double kPi = 3.14159265358979323846;
constexpr double kEpsilon0 = 8.8541878128e-12;

HostTime At(std::int64_t ms) { return HostTime{kEpochMs + ms, ms * 1'000'000}; }

std::string Utc(std::int64_t ms)
{
    const std::int64_t t = kEpochMs + ms;
    const std::time_t s = static_cast<std::time_t>(t / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t % 1000));
    return text;
}

// The field step (kV/m) at a station `d` metres from a flash removing
// `charge` coulombs at 7 km, as the instrument resolves it.
double Step(double d, double charge = 20)
{
    const double h = 7000;
    const double e = -charge * h / (2 * kPi * kEpsilon0 * std::pow(h * h + d * d, 1.5)) / 1000;
    return std::round(e * 100) / 100;
}

struct RingStation {
    const char* name;
    PlanePoint at;  // metres from the centre
};
// Four stations 3 km around the centre.
const RingStation kRing[] = {
    {"north", {0, 3000}}, {"east", {3000, 0}}, {"south", {0, -3000}}, {"west", {-3000, 0}}};

constexpr double kLat0 = 48.1, kLon0 = 11.5;

void Place(SiteConsole& site, const RingStation& s, std::int64_t ms)
{
    const double lat = kLat0 + s.at.north / 6'371'000 * 180 / kPi;
    const double lon = kLon0 + s.at.east / (6'371'000 * std::cos(kLat0 * kPi / 180)) * 180 / kPi;
    char body[128];
    std::snprintf(body, sizeof body, R"({"latitude":%.7f,"longitude":%.7f})", lat, lon);
    site.handle(std::string("quorel/") + s.name + "/status", "online", At(ms));
    site.handle(std::string("quorel/") + s.name + "/location", body, At(ms));
}

// Every station reports the flash at `flash` that it can resolve.
void Flash(SiteConsole& site, PlanePoint flash, std::int64_t ms)
{
    int offset = 0;
    for (const RingStation& s : kRing) {
        const double step = Step(std::hypot(s.at.east - flash.east, s.at.north - flash.north));
        if (std::fabs(step) < 0.03) continue;  // lost in the noise at that distance
        char body[160];
        std::snprintf(body, sizeof body, R"({"time":"%s","stepKvPerM":%.2f,"distance":"distant"})",
                      Utc(ms + offset).c_str(), step);
        // Each station's clock and sample lie a little apart.
        offset += 67;
        site.handle(std::string("quorel/") + s.name + "/flashes", body, At(ms + 400));
    }
}

TEST(ConsoleStorm, MessagesOfTheWarningAndTheFlashesAreCheckedByShape)
{
    struct Case {
        const char* body;
        bool warning;  // else a flash
        bool ok;
    } cases[] = {
        {R"({"time":"2027-01-15T08:00:00.000Z","level":2,"since":"2027-01-15T07:50:00.000Z","reason":"near flashes","clearsIn":null,"flashes10min":4,"nearestFlash":"near"})", true, true},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":0,"since":null,"reason":"","clearsIn":null,"flashes10min":0,"nearestFlash":null})", true, true},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":3})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1.5})", true, false},
        {R"({"level":1})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"nearestFlash":"overhead"})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"clearsIn":-5})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"flashes10min":-1})", true, false},
        // The storm a station's lightning-location network places.
        {R"({"time":"2027-01-15T08:00:00.000Z","level":2,"storm":{"bearingDeg":47,"distanceKm":12.4,"motion":"coming","speedKmh":38,"arrivalMin":8}})", true, true},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"storm":{"bearingDeg":200,"distanceKm":25,"motion":"leaving","speedKmh":null,"arrivalMin":null}})", true, true},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"storm":{"bearingDeg":200,"distanceKm":25,"motion":"sideways"}})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"storm":{"bearingDeg":400,"distanceKm":25,"motion":"still"}})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"storm":{"distanceKm":25,"motion":"still"}})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"storm":{"bearingDeg":1,"distanceKm":-2,"motion":"still"}})", true, false},
        {R"({"time":"2027-01-15T08:00:00.000Z","level":1,"storm":"north"})", true, false},
        {R"({"time":"2027-01-15T08:00:01.200Z","stepKvPerM":-1.23,"distance":"near"})", false, true},
        {R"({"time":"2027-01-15T08:00:01.200Z","stepKvPerM":null})", false, false},
        {R"({"time":"2027-01-15T08:00:01.200Z","stepKvPerM":1e300})", false, false},
        {R"({"time":"yesterday","stepKvPerM":-1})", false, false},
        {R"([1,2])", false, false},
    };
    for (const Case& c : cases) {
        const bool parsed = c.warning ? ParseWarning(c.body).has_value() : ParseFlash(c.body).has_value();
        EXPECT_EQ(parsed, c.ok) << c.body;
    }
    const auto w = ParseWarning(cases[0].body);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->level, 2);
    EXPECT_EQ(w->sinceUtcMs, kEpochMs - 600'000);
    EXPECT_EQ(w->flashes10min, 4);
    EXPECT_FALSE(w->clearsInSeconds);
    EXPECT_FALSE(w->storm);
    const auto stormy = ParseWarning(cases[8].body);
    ASSERT_TRUE(stormy && stormy->storm);
    EXPECT_EQ(stormy->storm->bearingDeg, 47);
    EXPECT_EQ(stormy->storm->distanceKm, 12.4);
    EXPECT_EQ(stormy->storm->motion, "coming");
    EXPECT_EQ(stormy->storm->speedKmh, 38);
    EXPECT_EQ(stormy->storm->arrivalMin, 8);
}

TEST(ConsoleStorm, AFlashIsPlacedFromItsStepsAtTheRing)
{
    const PlanePoint flashes[] = {{15000, 0}, {-14000, 14000}, {0, -25000}, {2000, 1000}};
    for (const PlanePoint& f : flashes) {
        std::vector<std::pair<PlanePoint, double>> steps;
        for (const RingStation& s : kRing) steps.push_back({s.at, Step(std::hypot(s.at.east - f.east, s.at.north - f.north))});
        const auto placed = SiteStorm::Locate(steps);
        ASSERT_TRUE(placed) << f.east << "," << f.north;
        const double truth = std::atan2(f.east, f.north), found = std::atan2(placed->east, placed->north);
        const double range = std::hypot(f.east, f.north);
        // The bearing within 15°, the range within a third (the steps are
        // resolved to 0.01 kV/m only); near the centre within 1.5 km.
        if (range > 5000) {
            EXPECT_LT(std::fabs(std::remainder(truth - found, 2 * kPi)), 15 * kPi / 180) << f.east << "," << f.north;
            EXPECT_NEAR(std::hypot(placed->east, placed->north), range, range / 3) << f.east << "," << f.north;
        } else {
            EXPECT_LT(std::hypot(placed->east - f.east, placed->north - f.north), 1500);
        }
    }
    // Two stations cannot place a flash.
    EXPECT_FALSE(SiteStorm::Locate({{kRing[0].at, -0.5}, {kRing[1].at, -0.4}}));
}

// A cell moving east at 30 km/h along a line 4 km south of the centre from
// 32 km west,
// flashing every 30 s at its centre with a scatter of a few km.
TEST(ConsoleStorm, AStormCrossingTheRingIsSeenComingLeavingAndCountedOnce)
{
    SiteConsole site;
    site.setLog({});
    for (const RingStation& s : kRing) Place(site, s, 0);
    const double speed = 30.0 / 3.6;  // m/s
    const double startEast = -32000;
    unsigned scatter = 12345;
    auto jitter = [&] {
        scatter = scatter * 1103515245u + 12345u;
        return (static_cast<double>((scatter >> 8) % 6001) - 3000.0);
    };
    std::int64_t ms = 0;
    auto runUntil = [&](std::int64_t endMs) {
        for (; ms < endMs; ms += 30'000) {
            const double east = startEast + speed * static_cast<double>(ms) / 1000;
            Flash(site, {east + jitter(), -4000 + jitter()}, ms);
            site.tick(At(ms + 5000));
        }
    };

    // After 20 min the cell stands 22 km west: coming from the west, due in
    // the target area (10 km) in about 26 min.
    runUntil(20 * 60'000);
    const StormEstimate& coming = site.storm().estimate();
    EXPECT_EQ(coming.motion, StormMotion::Approaching);
    ASSERT_TRUE(coming.bearingDeg);
    EXPECT_EQ(CompassPoint(*coming.bearingDeg), 6);  // west
    ASSERT_TRUE(coming.arrivalMinutes);
    EXPECT_NEAR(*coming.arrivalMinutes, 26, 8);
    ASSERT_TRUE(coming.speedKmh);
    EXPECT_NEAR(*coming.speedKmh, 30, 10);
    EXPECT_EQ(text::StormText(coming, LANGUAGE_ENGLISH).rfind("storm approaching from the west, arrival in about ", 0), 0u)
        << text::StormText(coming, LANGUAGE_ENGLISH);
    // 20 flashes in the last 10 minutes, each seen by several stations.
    EXPECT_EQ(site.storm().flashesInLast10Min(), 20);
    EXPECT_EQ(site.siteLevel().level, 1);
    EXPECT_TRUE(site.siteLevel().station.empty());

    // Over the site: the network's own flashes in the target area warn.
    runUntil(64 * 60'000);
    EXPECT_EQ(site.storm().estimate().motion, StormMotion::Overhead);
    EXPECT_EQ(site.siteLevel().level, 2);

    // Gone east and moving away.
    runUntil(124 * 60'000);
    const StormEstimate& going = site.storm().estimate();
    EXPECT_EQ(going.motion, StormMotion::Receding);
    ASSERT_TRUE(going.bearingDeg);
    EXPECT_EQ(CompassPoint(*going.bearingDeg), 2);  // east
    EXPECT_EQ(text::StormText(going, LANGUAGE_GERMAN).rfind("Gewitter im Osten, zieht ab", 0), 0u);
    EXPECT_EQ(text::StormText(going, LANGUAGE_FRENCH).rfind("orage à l'est, s'éloigne", 0), 0u);
}

TEST(ConsoleStorm, TheSiteLevelIsTheHighestOfItsOnlineStations)
{
    SiteConsole site;
    site.setLog({});
    for (const RingStation& s : kRing) Place(site, s, 0);
    auto warn = [&](const char* station, int level, const char* reason) {
        char body[256];
        std::snprintf(body, sizeof body,
                      R"({"time":"%s","level":%d,"since":"%s","reason":"%s","clearsIn":null,"flashes10min":2,"nearestFlash":"medium"})",
                      Utc(1000).c_str(), level, Utc(0).c_str(), reason);
        site.handle(std::string("quorel/") + station + "/warning", body, At(1000));
    };
    EXPECT_EQ(site.siteLevel().level, 0);
    warn("north", 1, "field rising");
    warn("east", 2, "near flashes");
    SiteLevel level = site.siteLevel();
    EXPECT_EQ(level.level, 2);
    EXPECT_EQ(level.station, "east");
    EXPECT_EQ(level.reason, "near flashes");
    EXPECT_EQ(text::SiteLevelText(level, 0, LANGUAGE_ENGLISH), "Site: Warning (east: near flashes)");
    // A station at level 2 counts toward the site warning like a field alarm.
    EXPECT_TRUE(site.stations().at("east").fieldAlarm());
    // An offline station no longer sets the level; an emptied retained
    // warning clears its own.
    site.handle("quorel/east/status", "offline", At(2000));
    EXPECT_EQ(site.siteLevel().level, 1);
    site.handle("quorel/north/warning", "", At(3000));
    EXPECT_EQ(site.siteLevel().level, 0);
}

}  // namespace
