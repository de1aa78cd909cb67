// The simulator's thunderstorm: the ground field of its charges against the
// image formula, a flash's step and recovery, what the instrument reports,
// the site file, the storm library's mix and its determinism for a seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "sim/model/instrument_model.h"
#include "sim/storm/library.h"
#include "sim/storm/site_file.h"
#include "sim/storm/thunderstorm.h"

namespace {

using namespace sim::storm;

// A cell at the site centre, fully developed from t = 0 until 10^6 s.
Cell StandingCell(double negativeC, double negativeM, double positiveC, double positiveM)
{
    Cell cell;
    cell.growthStartS = -2000;
    cell.growthS = 1000;
    cell.matureS = 1e6;
    cell.decayS = 1000;
    cell.negative = {negativeC, negativeM};
    cell.upperPositive = {positiveC, positiveM};
    cell.lowerPositive = {0, 2000};
    return cell;
}

StormPlan PlanWith(std::vector<Cell> cells, std::vector<Flash> flashes = {})
{
    StormPlan plan;
    plan.cells = std::move(cells);
    plan.flashes = std::move(flashes);
    return plan;
}

TEST(SimStorm, GroundFieldFollowsTheImageFormula)
{
    struct Case {
        const char* what;
        double negativeC, negativeM, positiveC, positiveM, distanceKm, kvPerM;
    };
    // E = -sum Q H / (2 pi eps0 (H^2 + D^2)^1.5), worked out by hand.
    const Case cases[] = {
        {"dipole overhead", -40, 6000, 40, 10000, 0, 12.782},
        {"dipole at 5 km", -40, 6000, 40, 10000, 5, 3.910},
        {"dipole at 15 km: reversed", -40, 6000, 40, 10000, 15, -0.2041},
        {"negative charge overhead", -40, 7000, 0, 10000, 0, 14.674},
        {"negative charge at 5 km", -40, 7000, 0, 10000, 5, 7.906},
        {"negative charge at 15 km", -40, 7000, 0, 10000, 15, 1.1097},
        {"positive charge overhead", 0, 7000, 40, 10000, 0, -7.190},
    };
    for (const Case& c : cases) {
        const Thunderstorm storm(PlanWith({StandingCell(c.negativeC, c.negativeM, c.positiveC, c.positiveM)}));
        EXPECT_NEAR(storm.CloudField({c.distanceKm, 0}, 100), c.kvPerM, 0.002) << c.what;
        // Any direction: only the distance counts.
        EXPECT_NEAR(storm.CloudField({0, -c.distanceKm}, 100), c.kvPerM, 0.002) << c.what;
    }
    // The dipole's field reverses near 11 km (11.03 by the formula).
    const Thunderstorm dipole(PlanWith({StandingCell(-40, 6000, 40, 10000)}));
    EXPECT_GT(dipole.CloudField({10.9, 0}, 100), 0);
    EXPECT_LT(dipole.CloudField({11.2, 0}, 100), 0);
}

TEST(SimStorm, FlashStepsTheFieldDownAndItRecovers)
{
    struct Case {
        const char* what;
        bool cloudToGround;
        double distanceKm, stepKvPerM;
    };
    const Case cases[] = {
        {"ground flash overhead", true, 0, -7.337},
        {"ground flash at 20 km", true, 20, -0.2645},
        // 20 C from 7 km and its opposite from 11 km: smaller overhead, and
        // of the other sign far away, where the upper charge's field wins.
        {"cloud flash overhead", false, 0, -7.337 + 20 * 11000 / (2 * kPi * kEpsilon0 * std::pow(11000.0, 3)) / 1000},
        {"cloud flash at 20 km", false, 20, 0.0680},
    };
    for (const Case& c : cases) {
        Flash flash;
        flash.timeS = 600.0337;  // between two readings, not on a tick
        flash.cloudToGround = c.cloudToGround;
        flash.chargeC = 20;
        flash.negativeHeightM = 7000;
        flash.positiveHeightM = 11000;
        StormPlan plan = PlanWith({}, {flash});
        plan.recoveryS = 5;
        const Thunderstorm storm(plan);
        const Position at{0, c.distanceKm};
        EXPECT_NEAR(Thunderstorm::FlashStep(flash, at), c.stepKvPerM, 0.003) << c.what;
        const double before = storm.SurfaceField(at, 600.033);
        EXPECT_NEAR(storm.SurfaceField(at, 600.034) - before, c.stepKvPerM, 0.003) << c.what;
        EXPECT_NEAR(storm.SurfaceField(at, 605.0337) - before, c.stepKvPerM * std::exp(-1.0), 0.003) << c.what;
        EXPECT_NEAR(storm.SurfaceField(at, 660.0337) - storm.SurfaceField(at, 660.0), 0, 0.001) << c.what;
        EXPECT_NEAR(storm.SurfaceField(at, 660.0) - before, 0, 0.03) << c.what << ": recovered";
    }
}

TEST(SimStorm, ReportsTheSizeOnTheChannelOfItsSign)
{
    struct Case {
        double kvPerM;
        int discharge, other;
        ChannelReading expected;  // negative, state, positive, state, discharge, state
    };
    const Case cases[] = {
        {-0.12, 0, 2, {12, 0, 2, 0, 0, 0}},       // fair weather: on R
        {2.347, 3, 1, {1, 0, 235, 1, 3, 1}},      // under the negative charge: on B
        {-1.49, 50, 0, {149, 0, 0, 0, 50, 2}},
        {1.50, 99, 0, {0, 0, 150, 1, 99, 2}},
        {-3.95, 100, 0, {395, 2, 0, 0, 100, 3}},
        {3.96, 0, 0, {0, 0, 396, 3, 0, 0}},
        {-3.994, 0, 0, {399, 3, 0, 0, 0, 0}},
        {12.8, 5000, 2, {2, 0, 399, 3, 999, 3}},  // saturated at full scale
        {-40.0, 0, 0, {399, 3, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ChannelReading r = Report(c.kvPerM, c.discharge, c.other);
        const ChannelReading& e = c.expected;
        EXPECT_EQ(r.negative, e.negative) << c.kvPerM;
        EXPECT_EQ(r.negativeState, e.negativeState) << c.kvPerM;
        EXPECT_EQ(r.positive, e.positive) << c.kvPerM;
        EXPECT_EQ(r.positiveState, e.positiveState) << c.kvPerM;
        EXPECT_EQ(r.discharge, e.discharge) << c.kvPerM;
        EXPECT_EQ(r.dischargeState, e.dischargeState) << c.kvPerM;
    }
}

TEST(SimStorm, FairWeatherIsSlightlyNegativeAndTheMillMoves)
{
    PlanRequest request;
    request.seed = 5;
    request.kind = StormKind::Thunderstorm;
    const Thunderstorm storm(Plan(request));
    std::set<int> values;
    for (int k = 0; k < 150; ++k) {  // ten seconds at 15 readings a second
        const ChannelReading r = storm.Reading({}, 600 + k / 15.0, 0);
        EXPECT_GE(r.negative, 5);
        EXPECT_LE(r.negative, 25);
        EXPECT_LE(r.positive, 3);
        EXPECT_EQ(r.discharge, 0);
        values.insert(r.negative);
    }
    EXPECT_GE(values.size(), 3u);
}

TEST(SimStorm, CellGrowsBeforeItFlashesAndReversesAsItDecays)
{
    // The standard model's thunderstorms overhead: no flash in the first ten
    // minutes of growth, a positive field when mature, a negative one late in
    // the decay when the negative charge is gone first.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        PlanRequest request;
        request.seed = seed;
        request.kind = StormKind::Thunderstorm;
        request.missKm = 0;
        request.speedKmh = 0;
        const Thunderstorm storm(Plan(request));
        const Cell& cell = storm.Plan().cells.at(0);
        ASSERT_FALSE(storm.Flashes().empty()) << seed;
        EXPECT_GE(storm.Flashes().front().timeS - cell.growthStartS, 600) << seed;
        const double mature = cell.growthStartS + cell.growthS + cell.matureS / 2;
        const double lateDecay = cell.EndS() - cell.decayS * 0.25;
        EXPECT_GT(storm.CloudField({}, mature), 0.5) << seed;
        EXPECT_LT(storm.CloudField({}, lateDecay), 0) << seed;
        // Point discharge only where the cloud's field passes its onset.
        const double cloud = std::fabs(storm.CloudField({}, mature)), onset = storm.Plan().coronaOnsetKvPerM;
        if (cloud > onset + 0.2) {
            EXPECT_GT(storm.DischargeTenths({}, mature), 0) << seed;
        }
        if (cloud <= onset) {
            EXPECT_EQ(storm.DischargeTenths({}, mature), 0) << seed;
        }
        EXPECT_EQ(storm.DischargeTenths({}, 60), 0) << seed;
    }
}

TEST(SimStorm, InstrumentAnswersAtTheExactTimeOfEachQuery)
{
    Flash flash;
    flash.timeS = 10.0337;
    flash.cloudToGround = true;
    flash.chargeC = 20;
    flash.negativeHeightM = 7000;
    const Thunderstorm storm(PlanWith({StandingCell(-30, 7000, 25, 11000)}, {flash}));
    sim::ModelOptions options;
    options.channels = [&storm](long long ms) {
        const ChannelReading r = storm.Reading({}, static_cast<double>(ms) / 1000, 0);
        return sim::Channels{r.negative, r.negativeState, r.positive, r.positiveState, r.discharge, r.dischargeState};
    };
    sim::InstrumentModel model(options);
    const auto payload = [&](const char* command) {
        const std::string reply = model.Answer(command);
        const std::size_t start = reply.find("\r\n") + 2;
        return std::stoi(reply.substr(start, reply.size() - start - 2));
    };
    model.AdvanceMs(10020);  // two readings 1/15 s apart, within one 100 ms tick
    const int before = payload("BV");
    model.AdvanceMs(47);
    const int after = payload("BV");
    EXPECT_GT(before, 300);                // under the cloud: positive, near full scale
    EXPECT_LT(after, before - 300);        // the step of about -7 kV/m shows at once
    EXPECT_GT(payload("RV"), 100);         // and turned the field negative
}

TEST(SimStorm, SiteFileRefusalsNameTheLine)
{
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"# site\nA 48.1 11.5\n\n  B 48.12 11.52 # north-east\n", ""},
        {"A 48.1 11.5\nB 48.1\n", "line 2: expected"},
        {"A 48.1 11.5\nB 48.1 11.5 9\n", "line 2: expected"},
        {"A 91 11.5\n", "line 1: the latitude"},
        {"A 48.1 11.5x\n", "line 1: the longitude"},
        {"A 48.1 nan\n", "line 1: the longitude"},
        {"A 48.1 11.5\n#\nA 48.2 11.5\n", "line 3: the name A is given twice"},
        {"A/b 48.1 11.5\n", "line 1: the name may hold"},
        {"# nothing\n", "names no instrument"},
        {"A 48.1 11.5\nB 50.1 11.5\n", "more than 100 km"},
    };
    for (const Case& c : cases) {
        std::vector<SiteInstrument> instruments;
        std::string error;
        const bool ok = ParseSite(c.text, &instruments, &error);
        if (*c.error == '\0') {
            ASSERT_TRUE(ok) << error;
            ASSERT_EQ(instruments.size(), 2u);
            EXPECT_EQ(instruments[1].name, "B");
            EXPECT_DOUBLE_EQ(instruments[1].at.longitude, 11.52);
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
        }
    }
}

TEST(SimStorm, LibraryMixHasQuietStormsAndEveryKindOfTrack)
{
    for (const ModelKind model : {ModelKind::Standard, ModelKind::Other}) {
        int quiet = 0, thunderstorms = 0;
        std::set<int> quadrants;
        double slowest = 100, fastest = 0, nearest = 100, farthest = 0, smallest = 1e9, largest = 0;
        constexpr int kStorms = 40;
        for (int n = 1; n <= kStorms; ++n) {
            const Thunderstorm storm(LibraryStormPlan(1, n, model));
            const StormPlan& plan = storm.Plan();
            const bool near = std::any_of(storm.Flashes().begin(), storm.Flashes().end(), [](const Flash& f) {
                return f.cloudToGround && DistanceKm(f.where, {}) <= 10;
            });
            quiet += near ? 0 : 1;
            if (plan.kind == StormKind::Thunderstorm) {
                ++thunderstorms;
                EXPECT_FALSE(storm.Flashes().empty()) << n;
                smallest = std::min(smallest, storm.PeakChargeC());
                largest = std::max(largest, storm.PeakChargeC());
            } else {
                EXPECT_TRUE(storm.Flashes().empty()) << n;
            }
            quadrants.insert(static_cast<int>(plan.headingDeg / 90));
            slowest = std::min(slowest, plan.speedKmh);
            fastest = std::max(fastest, plan.speedKmh);
            nearest = std::min(nearest, plan.missKm);
            farthest = std::max(farthest, plan.missKm);
            EXPECT_LE(plan.speedKmh, 60);
            EXPECT_LE(plan.missKm, 30);
            // The readings' span fits in its day.
            EXPECT_LT(storm.ActivityEndS() + kQuietAfterS, 86400);
        }
        const char* name = ModelName(model);
        EXPECT_GE(quiet * 5, kStorms) << name;
        EXPECT_GE(thunderstorms * 2, kStorms) << name;
        EXPECT_EQ(quadrants.size(), 4u) << name;
        EXPECT_LT(slowest, 10) << name;
        EXPECT_GT(fastest, 45) << name;
        EXPECT_LT(nearest, 3) << name;
        EXPECT_GT(farthest, 15) << name;
        EXPECT_LT(smallest, 25) << name;
        EXPECT_GT(largest, 40) << name;
    }
}

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SimStorm, LibraryIsTheSameForTheSameSeed)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quorel-storm-" + std::to_string(getpid()));
    const auto write = [&](const char* dir, std::uint64_t seed) {
        LibraryOptions options;
        options.count = 1;
        options.seed = seed;
        options.model = ModelKind::Other;
        options.outDir = (root / dir).string();
        std::string error;
        EXPECT_TRUE(WriteLibrary(options, nullptr, &error)) << error;
        return root / dir;
    };
    const fs::path a = write("a", 3), b = write("a-again", 3), c = write("other-seed", 4);
    for (const char* file : {"storm-0001.sqlite", "flashes.csv", "storms.csv"}) {
        const std::string first = Slurp(a / file);
        EXPECT_GT(first.size(), 100u) << file;
        EXPECT_EQ(first, Slurp(b / file)) << file;
    }
    EXPECT_NE(Slurp(a / "storm-0001.sqlite"), Slurp(c / "storm-0001.sqlite"));
    EXPECT_NE(Slurp(a / "storms.csv"), Slurp(c / "storms.csv"));
    // The flashes file holds the storm's flashes, in time order.
    std::istringstream lines(Slurp(a / "flashes.csv"));
    std::string line, previous;
    std::getline(lines, line);
    EXPECT_EQ(line, "time_utc,latitude,longitude,kind");
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.size(), std::string("2027-01-01T01:24:55.180Z,48.11723,11.55740,ic").size()) << line;
        EXPECT_EQ(line.compare(0, 11, "2027-01-01T"), 0) << line;
        EXPECT_GE(line, previous);
        previous = line;
        ++count;
    }
    EXPECT_EQ(count, Thunderstorm(LibraryStormPlan(3, 1, ModelKind::Other)).Flashes().size());
    fs::remove_all(root);
}

}  // namespace
