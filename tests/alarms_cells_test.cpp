// Storm cells from a network's flashes: their motion relative to the target,
// their arrival, two at once kept apart, a stray flash not bending a track,
// and cells gone quiet forgotten. Hand-made flashes on injected time.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "alarms/cells.h"

namespace {

using quorel::PlanePoint;
using quorel::alarms::CellMotion;
using quorel::alarms::Cells;
using quorel::alarms::CellTrack;
using quorel::alarms::MotionKey;

constexpr std::int64_t T0 = 1'780'000'000'000;  // some UTC ms
constexpr std::int64_t MIN = 60'000;

// A cell's flashes: from `startKm` (east, north) at `kmh` (east, north),
// one every 20 s for `minutes`, scattered up to ±1.5 km about the track.
void Storm(Cells& cells, PlanePoint startKm, PlanePoint kmh, int minutes, std::int64_t from = T0)
{
    const double scatter[] = {0.0, 1.2, -0.8, 0.5, -1.5, 0.9, -0.3, 1.5, -1.1};
    for (int i = 0; i < minutes * 3; ++i) {
        const double hours = i * 20.0 / 3600;
        const double dx = scatter[i % 9], dy = scatter[(i + 4) % 9];
        cells.add({(startKm.east + kmh.east * hours + dx) * 1000, (startKm.north + kmh.north * hours + dy) * 1000},
                  from + i * 20'000);
    }
}

struct Case {
    std::string name;
    PlanePoint startKm, kmh;
    CellMotion motion;
    std::optional<double> arrivalMin;  // expected, ±1.5 min
    std::optional<double> closestKm;   // expected, ±1.5 km
};

TEST(CellsTest, MotionClosestApproachAndArrival)
{
    // After 10 minutes of flashes, judged at the last one.
    const Case cases[] = {
        // 30 km west at 40 km/h east: 23.3 km away now, 13.3 km to the area's rim: 20 min.
        {"approaching", {-30, 0}, {40, 0}, CellMotion::Coming, 20.0, 0.0},
        // A track 15 km north of the target: passes by, no arrival.
        {"passing at 15 km", {-30, 15}, {40, 0}, CellMotion::Passing, std::nullopt, 15.0},
        {"leaving", {12, 5}, {30, 10}, CellMotion::Leaving, std::nullopt, std::nullopt},
        {"standing still", {20, -20}, {0, 0}, CellMotion::Still, std::nullopt, std::nullopt},
        {"over the area", {-3, 2}, {10, 0}, CellMotion::Over, 0.0, std::nullopt},
        // From the north-east, diagonally: 41.4 km away, 31.4 km to go at 50 km/h.
        {"approaching diagonally", {35, 35}, {-35.36, -35.36}, CellMotion::Coming, 37.7, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cells cells;
        Storm(cells, c.startKm, c.kmh, 10);
        const std::vector<CellTrack> tracks = cells.tracks(T0 + 10 * MIN - 20'000);
        ASSERT_EQ(tracks.size(), 1u);
        const CellTrack& t = tracks[0];
        EXPECT_EQ(std::string(MotionKey(t.motion)), MotionKey(c.motion));
        if (c.arrivalMin) {
            ASSERT_TRUE(t.arrivalMin);
            EXPECT_NEAR(*t.arrivalMin, *c.arrivalMin, 1.5);
        } else {
            EXPECT_FALSE(t.arrivalMin);
        }
        if (c.motion == CellMotion::Coming) {
            EXPECT_LE(t.closestKm, 10);
        } else if (c.closestKm) {
            EXPECT_NEAR(t.closestKm, *c.closestKm, 1.5);
        }
        const double speed = std::hypot(c.kmh.east, c.kmh.north);
        if (speed > 0) {
            ASSERT_TRUE(t.speedKmh);
            EXPECT_NEAR(*t.speedKmh, speed, 6);
        }
    }
}

TEST(CellsTest, TwoCellsAtOnceKeptApart)
{
    Cells cells;
    // One from the west towards the target, one 35 km north moving away north.
    Storm(cells, {-30, 0}, {40, 0}, 10);
    Storm(cells, {0, 35}, {0, 30}, 10);
    const std::vector<CellTrack> tracks = cells.tracks(T0 + 10 * MIN - 20'000);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_NE(tracks[0].id, tracks[1].id);
    EXPECT_EQ(tracks[0].motion, CellMotion::Coming);  // nearest first: 23 km
    EXPECT_NEAR(tracks[0].bearingDeg, 270, 5);
    EXPECT_EQ(tracks[1].motion, CellMotion::Leaving);  // 40 km
    EXPECT_NEAR(tracks[1].bearingDeg, 0, 5);
    EXPECT_EQ(tracks[0].flashes + tracks[1].flashes, 60);
}

TEST(CellsTest, OneStrayFlashDoesNotBendTheTrack)
{
    Cells clean, stray;
    Storm(clean, {-30, 0}, {40, 0}, 10);
    Storm(stray, {-30, 0}, {40, 0}, 10);
    // Last-minute flash 7 km to the south-west of the cell: joins it.
    stray.add({-30'000, -4'000}, T0 + 10 * MIN - 30'000);
    const CellTrack a = clean.tracks(T0 + 10 * MIN - 20'000).at(0);
    const CellTrack b = stray.tracks(T0 + 10 * MIN - 20'000).at(0);
    EXPECT_EQ(b.flashes, a.flashes + 1);
    EXPECT_EQ(b.motion, CellMotion::Coming);
    ASSERT_TRUE(a.arrivalMin && b.arrivalMin);
    EXPECT_NEAR(*b.arrivalMin, *a.arrivalMin, 1.0);
    EXPECT_NEAR(b.distanceKm, a.distanceKm, 1.0);
}

TEST(CellsTest, TooFewFlashesOrTooShortNoTrackAndQuietCellsGo)
{
    Cells cells;
    // Three minutes of flashes: placed, but no motion yet.
    Storm(cells, {-20, 0}, {40, 0}, 3);
    CellTrack t = cells.tracks(T0 + 3 * MIN).at(0);
    EXPECT_EQ(t.motion, CellMotion::Still);
    EXPECT_FALSE(t.speedKmh);
    EXPECT_FALSE(t.arrivalMin);
    EXPECT_NEAR(t.distanceKm, 19, 1.5);
    // Ten quiet minutes later it is gone.
    cells.age(T0 + 3 * MIN + 11 * MIN);
    EXPECT_TRUE(cells.empty());
    EXPECT_TRUE(cells.tracks(T0 + 14 * MIN).empty());
}

}  // namespace
