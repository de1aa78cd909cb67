// The flash detector on synthetic readings at the instrument's 15 readings
// a second: flash steps that recover, noise, ramps, rain-shower excursions,
// missing readings, saturation and gaps, each case with the flashes it must
// give (sign, distance class) and no others.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alarms/flash_detector.h"

namespace {

using namespace quorel;
using namespace quorel::alarms;

constexpr double RATE = 15;  // readings a second
constexpr std::int64_t UTC0 = 1'700'000'000'000;

struct Step {
    double t, size;
    double tau = 5;  // recovery time constant (s); 0: the level stays (no flash)
};

struct Case {
    const char* name;
    double seconds;
    double base;   // kV/m, signed
    double sigma;  // noise of one reading
    std::vector<Step> steps;
    double rampPerSecond = 0;
    double excursion = 0;     // a rain shower: a smooth excursion of this size...
    double excursionSeconds = 0;  // ... over this time, centred in the run
    std::vector<double> missingAt;  // no number at these times
    double gapAt = -1, gapSeconds = 0;  // no readings (a link lost and back)
    double spikeAt = -1, spike = 0;     // one odd reading
    std::string expected;  // per flash found: '+'/'-' then N/M/D, S for saturated ("-N+M")
};

double Field(const Case& c, double t)
{
    double e = c.base + c.rampPerSecond * t;
    for (const Step& s : c.steps) {
        if (t < s.t) continue;
        e += s.tau > 0 ? s.size * std::exp(-(t - s.t) / s.tau) : s.size;
    }
    if (c.excursionSeconds > 0) {
        const double start = (c.seconds - c.excursionSeconds) / 2;
        const double x = (t - start) / c.excursionSeconds;
        if (x > 0 && x < 1) e += c.excursion * 0.5 * (1 - std::cos(2 * M_PI * x));
    }
    return e;
}

Reading Make(double t, double e, bool missing)
{
    Reading r;
    r.time.utcMs = UTC0 + std::llround(t * 1000);
    r.time.monotonicNs = std::llround(t * 1e9);
    if (missing) return r;
    // As the instrument writes it: the size on the channel of its sign, in
    // steps of 0.01, at most 3.99.
    const double size = std::min(SATURATION_KV_PER_M, std::round(std::fabs(e) * 100) / 100);
    r.negativeField.value = e < 0 ? size : 0.0;
    r.positiveField.value = e < 0 ? 0.0 : size;
    return r;
}

std::string Detect(const Case& c, std::vector<Flash>* flashes = nullptr)
{
    FlashDetector detector;
    detector.connected("test");
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, c.sigma > 0 ? c.sigma : 1);
    std::string found;
    for (long i = 0; i < std::lround(c.seconds * RATE); ++i) {
        const double t = static_cast<double>(i) / RATE;
        if (c.gapAt >= 0 && t >= c.gapAt && t < c.gapAt + c.gapSeconds) continue;
        double e = Field(c, t) + (c.sigma > 0 ? noise(random) : 0);
        if (c.spikeAt >= 0 && std::fabs(t - c.spikeAt) < 0.5 / RATE) e += c.spike;
        bool missing = false;
        for (double m : c.missingAt) missing = missing || std::fabs(t - m) < 0.5 / RATE;
        if (const auto flash = detector.reading(Make(t, e, missing))) {
            found += flash->stepKvPerM < 0 ? '-' : '+';
            found += "NMD"[static_cast<int>(flash->distance)];
            if (flash->saturated) found += 'S';
            if (flashes) flashes->push_back(*flash);
        }
    }
    return found;
}

TEST(FlashDetector, SyntheticCases)
{
    const std::vector<Case> cases = {
        {"steps of each class and sign", 60, -0.1, 0.02, {{10, -1.6}, {25, 0.5}, {40, -0.12}}, 0, 0, 0, {}, -1, 0,
         -1, 0, "-N+M-D"},
        {"noise alone", 600, -0.1, 0.03, {}, 0, 0, 0, {}, -1, 0, -1, 0, ""},
        {"noisy field, a distant step", 60, 0.8, 0.05, {{30, 0.45}}, 0, 0, 0, {}, -1, 0, -1, 0, "+M"},
        {"quiet field, the smallest step", 40, -0.1, 0.0, {{20, 0.06}}, 0, 0, 0, {}, -1, 0, -1, 0, "+D"},
        {"a reading missing at the step", 40, -0.1, 0.02, {{20, -0.8}}, 0, 0, 0, {20.0}, -1, 0, -1, 0, "-M"},
        {"steps in quick succession", 40, 0.5, 0.02, {{10, -0.6}, {13, -0.6}, {16, 0.7}}, 0, 0, 0, {}, -1, 0, -1,
         0, "-M-M+M"},
        {"a step into saturation", 30, 1.0, 0.02, {{15, 3.5}}, 0, 0, 0, {}, -1, 0, -1, 0, "+NS"},
        {"a small step into saturation", 30, 3.7, 0.02, {{15, 0.5}}, 0, 0, 0, {}, -1, 0, -1, 0, ""},
        {"a step off the limit that stays", 40, 4.5, 0.02, {{15, -2.0, 0}}, 0, 0, 0, {}, -1, 0, -1, 0, ""},
        {"a flash off the limit, recovering", 40, 4.5, 0.02, {{15, -2.0}}, 0, 0, 0, {}, -1, 0, -1, 0, "-NS"},
        {"a smaller flash off the limit", 40, -4.5, 0.02, {{15, 1.0}}, 0, 0, 0, {}, -1, 0, -1, 0, "+MS"},
        {"a field drifting off the limit", 90, 4.5, 0.03, {}, -0.05, 0, 0, {}, -1, 0, -1, 0, ""},
        {"a link lost and back at another level", 60, -0.1, 0.02, {{30, 1.5, 0}}, 0, 0, 0, {}, 29.5, 5, -1, 0, ""},
        {"a slow ramp", 120, -0.1, 0.02, {}, 0.05, 0, 0, {}, -1, 0, -1, 0, ""},
        {"a rain shower's excursion", 300, -0.1, 0.06, {}, 0, -3.0, 120, {}, -1, 0, -1, 0, ""},
        {"a step that stays", 60, -0.1, 0.02, {{30, 0.8, 0}}, 0, 0, 0, {}, -1, 0, -1, 0, ""},
        {"one odd reading", 60, -0.1, 0.02, {}, 0, 0, 0, {}, -1, 0, 30, 2.0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Detect(c), c.expected) << c.name;
}

TEST(FlashDetector, TimeStepAndInstrument)
{
    const Case c{"one step", 30, -0.1, 0.02, {{12, -1.2}}, 0, 0, 0, {}, -1, 0, -1, 0, "-M"};
    std::vector<Flash> flashes;
    ASSERT_EQ(Detect(c, &flashes), "-M");
    EXPECT_NEAR(static_cast<double>(flashes[0].utcMs - UTC0), 12000, 1000 / RATE + 1);
    EXPECT_NEAR(flashes[0].stepKvPerM, -1.2, 0.1);
    EXPECT_EQ(flashes[0].instrument, "test");
}

TEST(FlashDetector, DistanceModel)
{
    // 20 C at 7 km: about 7 kV/m overhead, 1.4 at 10 km, 0.27 at 20 km.
    const struct {
        double km, step;
    } points[] = {{0, 7.34}, {10, 1.39}, {20, 0.265}};
    for (const auto& p : points) {
        EXPECT_NEAR(ModelStepKvPerM(p.km), p.step, 0.01) << p.km;
        EXPECT_NEAR(ModelDistanceKm(p.step), p.km, 0.1) << p.km;
    }
    EXPECT_EQ(ClassifyStep(-1.5, 10), FlashDistance::Near);
    EXPECT_EQ(ClassifyStep(1.0, 10), FlashDistance::Medium);
    EXPECT_EQ(ClassifyStep(0.2, 10), FlashDistance::Distant);
    EXPECT_EQ(ClassifyStep(1.0, 15), FlashDistance::Near);  // the radius moves the classes
}

}  // namespace
