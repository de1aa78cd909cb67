// The scoring of warnings against reference lightning on hand-made cases with
// exact figures, the alarm engine as a warning rule, and the flashes file.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "alarms/lightning.h"
#include "alarms/scoring.h"
#include "alarms/warning_rule.h"
#include "base/utc_time.h"

namespace {

using namespace quorel;
using namespace quorel::alarms;

// Feeds small hand-worked inputs to the scoring, the alarm rule, the flash file parser and the
// time functions, and compares the results with figures that can be checked on paper. Times are
// offsets from one fixed midnight, in minutes for the scoring and in seconds for the alarm rule.
// The scoring cases merge raw intervals first, then score them against flashes and covered time
// into a Tally, from which the figures are drawn. The rule is driven the way a live run would be,
// from connection through readings to a finish, before its intervals are taken.
constexpr std::int64_t T0 = 1'798'761'600'000;  // 2027-01-01T00:00:00Z
constexpr std::int64_t MIN = 60'000;
constexpr double NONE = -1;  // an undefined figure

std::int64_t M(double minutes) { return T0 + static_cast<std::int64_t>(std::llround(minutes * MIN)); }

// Lets one table column hold both numbers and undefined figures. No case expects -1 as a real
// result, so the two can't be confused.
double Or(const std::optional<double>& v) { return v ? *v : NONE; }

// One row of input and expected figures. The list warnings is the input, while warnings_ is the
// count expected after merging: 0-30 and 20-60 go in as two and count as one.
struct ScoreCase {
    const char* name;
    std::vector<std::pair<double, double>> warnings;  // minutes
    std::vector<double> flashes;                      // minutes, in the area
    double coveredMinutes;
    int episodes, warned;
    double pod;
    int warnings_;
    double far, leadMedian, leadP10, clearMedian;
    int unsafe;
    double hoursPerDay;
};

TEST(Scoring, HandMadeCasesGiveExactFigures)
{
    // The lead runs from the warning's start to the episode's first flash, and the clear time from
    // the last flash to the warning's end. With a warning over 0-100 and flashes at 10 and 41, the
    // gap of 31 minutes makes two episodes with leads 10 and 41. Their median is 25.5, their P10
    // is 10 + 0.1 * 31 = 13.1, and the clear time is 100 - 41 = 59. In the overlap case the merged
    // hour falls in 720 covered minutes, half a day, which gives 2 hours per day.
    const ScoreCase cases[] = {
        // name, warnings, flashes, covered, episodes, warned, POD, warnings, FAR, lead median, lead P10, clear median, unsafe, h/day
        {"warned episode with its lead", {{0, 60}}, {20, 25}, 1440, 1, 1, 1.0, 1, 0.0, 20, 20, 35, 0, 1.0},
        {"flash at the warning's start", {{10, 40}}, {10}, 1440, 1, 1, 1.0, 1, 0.0, 0, 0, 30, 0, 0.5},
        {"missed episode", {}, {10}, 1440, 1, 0, 0.0, 0, NONE, NONE, NONE, NONE, 0, 0.0},
        {"false alarm", {{0, 30}}, {}, 1440, 0, 0, NONE, 1, 1.0, NONE, NONE, NONE, 0, 0.5},
        {"unsafe clear", {{0, 30}}, {10, 50}, 1440, 2, 1, 0.5, 1, 0.0, 10, 10, 20, 1, 0.5},
        {"flash 31 min after the end is no unsafe clear", {{0, 30}}, {10, 61}, 1440, 2, 1, 0.5, 1, 0.0, 10, 10, 20, 0,
         0.5},
        {"a flash under the next warning is no unsafe clear", {{0, 30}, {40, 70}}, {10, 50}, 1440, 2, 2, 1.0, 2, 0.0,
         10, 10, 20, 0, 1.0},
        {"31-minute gap splits the episodes", {{0, 100}}, {10, 41}, 1440, 2, 2, 1.0, 1, 0.0, 25.5, 13.1, 59, 0, 100.0 / 60},
        {"30-minute gap keeps one episode", {{0, 100}}, {10, 40}, 1440, 1, 1, 1.0, 1, 0.0, 10, 10, 60, 0, 100.0 / 60},
        {"overlapping warnings count once", {{0, 30}, {20, 60}}, {25}, 720, 1, 1, 1.0, 1, 0.0, 25, 25, 35, 0, 2.0},
        {"warning after the first flash misses the episode", {{15, 30}}, {10, 20}, 1440, 1, 0, 0.0, 1, 0.0, NONE, NONE,
         10, 0, 0.25},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WarningInterval> intervals;
        // Level 2 throughout, because intervals of level 1 are dropped by the merge and would
        // leave nothing to score.
        for (const auto& [from, to] : c.warnings) intervals.push_back({M(from), M(to), 2, "x", "negativeField"});
        std::vector<std::int64_t> flashes;
        for (double f : c.flashes) flashes.push_back(M(f));
        const Tally tally = Score(MergeWarnings(intervals), flashes, {{T0, M(c.coveredMinutes)}});
        const Figures f = FiguresOf(tally);
        EXPECT_EQ(f.episodes, c.episodes);
        EXPECT_EQ(f.warned, c.warned);
        EXPECT_DOUBLE_EQ(Or(f.pod), c.pod);
        EXPECT_EQ(f.warnings, c.warnings_);
        EXPECT_DOUBLE_EQ(Or(f.far), c.far);
        EXPECT_NEAR(Or(f.leadMedianMin), c.leadMedian, 1e-9);
        EXPECT_NEAR(Or(f.leadP10Min), c.leadP10, 1e-9);
        EXPECT_NEAR(Or(f.clearMedianMin), c.clearMedian, 1e-9);
        EXPECT_EQ(f.unsafeClears, c.unsafe);
        EXPECT_NEAR(Or(f.warningHoursPerDay), c.hoursPerDay, 1e-9);
    }
}

TEST(Scoring, InstrumentsAddUpAndPoolTheirTimes)
{
    Tally a = Score(MergeWarnings({{M(0), M(60), 2, "a", ""}}), {M(10)}, {{T0, M(1440)}});
    const Tally b = Score(MergeWarnings({{M(0), M(30), 2, "b", ""}}), {M(20), M(200)}, {{T0, M(1440)}});
    // Tallies are added before any figure is drawn, because a median can't be rebuilt from two
    // medians. The second tally brings two episodes, at 20 and 200, of which only the first is
    // warned.
    a.add(b);
    const Figures f = FiguresOf(a);
    EXPECT_EQ(f.episodes, 3);
    EXPECT_EQ(f.warned, 2);
    EXPECT_EQ(f.warnings, 2);
    EXPECT_NEAR(*f.leadMedianMin, 15, 1e-9);       // 10 and 20 pooled
    EXPECT_NEAR(*f.warningHoursPerDay, 0.75, 1e-9);  // 1.5 h over 2 days
    // With no covered time the rate has no value, which is different from a rate of zero.
    EXPECT_FALSE(FiguresOf(Tally{}).warningHoursPerDay);
}

TEST(Scoring, LevelOneIntervalsAreNoWarning)
{
    // The level 1 interval would pull the start back to 0 if it counted. The other two only touch
    // at 20, and that is enough to join them into 5-30.
    const auto merged = MergeWarnings({{M(0), M(10), 1, "x", "watch"}, {M(5), M(20), 2, "x", "w"}, {M(20), M(30), 2, "x", "w"}});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].startUtcMs, M(5));
    EXPECT_EQ(merged[0].endUtcMs, M(30));
}

// ---- the alarm engine as a rule ----

Reading At(double seconds, double negative, double positive = 0)
{
    Reading r;
    r.time.utcMs = T0 + std::llround(seconds * 1000);
    // The monotonic clock starts from its own offset, so second 10 is 17 s on this clock. Code
    // that mixed up the two clocks would give wrong times.
    r.time.monotonicNs = 7'000'000'000 + std::llround(seconds * 1e9);
    // Both channels hold sizes without a sign, so 2.0 here stands for a field of -2.0 kV/m and
    // passes the limit of -1.0.
    r.negativeField.value = negative;
    r.positiveField.value = positive;
    r.discharge.value = 0;
    return r;
}

TEST(AlarmRule, UnionOfLightningAlarmsEndsAtTheEndOfTheReadings)
{
    AlarmConfig config;
    config.negativeField = {true, -1.0, 0, 0, 900};
    config.positiveField = {true, 1.0, 0, 0, 900};
    config.station = {true, 5};  // a silent link: no lightning warning
    AlarmWarningRule rule(config, "SIM-1-0001");
    rule.onConnected(Identity{At(0, 0).time, "SIM-1-0001", "pty"});
    // Negative high at 10 s, positive high from 20 s, both back below at 30 s;
    // the all-clear time runs 900 s, so they end at 930 s together. Then a
    // silence (the station alarm) and a second warning still on at the end.
    for (int s = 0; s <= 1000; ++s) {
        // The two highs overlap from 20 s to 30 s, so they must come out as one interval. Its end
        // is 30 + 900 = 930 s, which the loop to 1000 s reaches.
        const double n = s >= 10 && s < 30 ? 2.0 : 0.2;
        const double p = s >= 20 && s < 30 ? 1.5 : 0.1;
        rule.onReading(At(s, n, p));
    }
    rule.onReading(At(1100, 3.0));
    rule.onReading(At(1200, 3.0));
    // The second warning is still on at the last reading, and finish gives it its end at 1200 s.
    rule.finish(At(1200, 0).time);
    const std::vector<WarningInterval> got = rule.takeIntervals();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].startUtcMs, T0 + 10'000);
    EXPECT_EQ(got[0].endUtcMs, T0 + 930'000);
    // The union names both alarms that took part. The station alarm must add neither a name here
    // nor an interval of its own.
    EXPECT_EQ(got[0].reason, "negativeField+positiveField");
    EXPECT_EQ(got[0].scope, "SIM-1-0001");
    EXPECT_EQ(got[0].level, 2);
    EXPECT_EQ(got[1].startUtcMs, T0 + 1'100'000);
    EXPECT_EQ(got[1].endUtcMs, T0 + 1'200'000);
    // Taking the intervals hands them over, so a second call finds none.
    EXPECT_TRUE(rule.takeIntervals().empty());
}

// ---- the flashes file ----

TEST(Lightning, ReadsGroundAndCloudFlashes)
{
    // The text mixes a byte order mark, CRLF line ends, a blank line, a space instead of the T, a
    // quoted number and a kind in capitals, all of which must be accepted. The escape \xBF ends
    // before the t only because t is no hex digit; a heading starting with a to f would be drawn
    // into it.
    const FlashParse p = ParseFlashCsv(
        "\xEF\xBB\xBFtime_utc,latitude,longitude,kind\r\n"
        "2027-01-01T00:10:00Z,48.1,11.5,cg\r\n\r\n"
        "2027-01-01 00:10:00.25Z,-33.5,\"151.25\",IC\r\n");
    ASSERT_FALSE(p.problem);
    ASSERT_EQ(p.flashes.size(), 2u);
    EXPECT_EQ(p.flashes[0].utcMs, T0 + 600'000);
    EXPECT_TRUE(p.flashes[0].ground);
    EXPECT_EQ(p.flashes[1].utcMs, T0 + 600'250);
    EXPECT_FALSE(p.flashes[1].ground);
    EXPECT_DOUBLE_EQ(p.flashes[1].at.longitude, 151.25);
}

TEST(Lightning, RefusesBadRowsNamingTheLine)
{
    const std::string header = "time_utc,latitude,longitude,kind\n";
    const std::string good = "2027-01-01T00:00:00Z,48.1,11.5,cg\n";
    const struct {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"", 1},
        {"time,lat,lon,kind\n" + good, 1},
        {header + good + "2027-01-01T00:00:00Z,48.1,11.5\n", 3},
        {header + "2027-02-30T00:00:00Z,48.1,11.5,cg\n", 2},
        {header + "2027-01-01T00:00:00,48.1,11.5,cg\n", 2},
        {header + good + good + "2027-01-01T00:00:00Z,91,11.5,cg\n", 4},
        {header + "2027-01-01T00:00:00Z,48.1,nan,cg\n", 2},
        {header + "2027-01-01T00:00:00Z,48.1,11.5,cc\n", 2},
        {header + "2027-01-01T00:00:00Z,48.1,11.5,\"cg\n", 2},
        {header + "2027-01-01T00:00:00Z,48.1,11.5,cg" + std::string(2000, ' ') + "\n", 2},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters so that the row padded with 2000 spaces doesn't flood a failure
        // message.
        SCOPED_TRACE(c.text.substr(0, 80));
        const FlashParse p = ParseFlashCsv(c.text);
        ASSERT_TRUE(p.problem);
        EXPECT_EQ(p.problem->line, c.line);
        // One bad row refuses the whole file: the good rows before it must not be returned either.
        EXPECT_TRUE(p.flashes.empty());
        EXPECT_NE(p.problem->text("f.csv", 1).find("f.csv:" + std::to_string(c.line) + ": "), std::string::npos);
    }
}

TEST(Lightning, DistancesOnTheSphere)
{
    // One degree of latitude: 111.195 km on the mean sphere; a degree of
    // longitude shrinks with the cosine of the latitude.
    EXPECT_NEAR(DistanceKm({48.1, 11.5}, {49.1, 11.5}), 111.195, 0.001);
    // About 74.26 km. The tolerance is wider than above because the great circle between two
    // points on a parallel is slightly shorter than the arc along it.
    EXPECT_NEAR(DistanceKm({48.1, 11.5}, {48.1, 12.5}), 111.195 * std::cos(48.1 * M_PI / 180), 0.05);
    EXPECT_DOUBLE_EQ(DistanceKm({48.1, 11.5}, {48.1, 11.5}), 0);
}

TEST(UtcTime, ParsesAndWritesIsoTimes)
{
    EXPECT_EQ(ParseIsoUtc("2027-01-01T00:00:00Z"), T0);
    // 2027 has 365 days, and 59 more lead to 29 February 2028; half a day and 500 ms make up the
    // rest. The LL is needed because 424 days in milliseconds overflow a 32-bit int.
    EXPECT_EQ(ParseIsoUtc("2028-02-29T12:00:00.5Z"), T0 + (365LL + 59) * 86'400'000 + 43'200'500);
    EXPECT_EQ(IsoUtc(T0 + 1234), "2027-01-01T00:00:01.234Z");
    // In turn: month 13, 29 February in a common year, hour 24, a time before 1970, a year too far
    // ahead, a point without digits, and an offset in place of the Z.
    for (const char* bad : {"2027-13-01T00:00:00Z", "2027-02-29T00:00:00Z", "2027-01-01T24:00:00Z",
                            "1969-12-31T23:59:59Z", "4054-01-01T00:00:00Z", "2027-01-01T00:00:00.Z", "2027-01-01T00:00:00+01:00"})
        EXPECT_FALSE(ParseIsoUtc(bad)) << bad;
}

}  // namespace
