// Lightning seen in the field readings: a flash removes charge from the
// cloud, so the field at the ground jumps within one reading and then
// recovers over seconds while the cell charges again. The detector looks
// for exactly that at the instrument's full rate:
//  - a step: the median of the readings after a boundary differs from the
//    median of those before by more than the noise allows (and a floor),
//    and the change happens within two readings (a ramp or a rain shower's
//    excursion moves the field as much, but slowly);
//  - then recovery: the field retraces part of the step within a few
//    seconds (a level shift that stays is no flash).
// Medians make a single odd reading (a glitch, a missing number) harmless.
// Never across a gap: a reading without a number is skipped, but a gap of
// more than `maxGapSeconds`, a lost or closed link and a saturated reading
// start the detector afresh. A jump into saturation that is larger than a
// near flash's step counts as a near flash (its size as measured is a lower
// bound); a step out of saturation is never counted (the level before it is
// unknown). Pure logic on the readings' time stamps, no clock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "readings/readings.h"

namespace quorel::alarms {

enum class FlashDistance { Near, Medium, Distant };
// "near", "medium", "distant": the published and stored key.
const char* DistanceKey(FlashDistance distance);

struct FlashConfig {
    double minStepKvPerM = 0.04;  // the smallest step counted, whatever the noise
    double noiseFactor = 6;       // a step must exceed this many times the step statistic's noise
    double recoveryFraction = 0.2;  // ... and retrace this part of itself
    double recoverySeconds = 15;    // ... within this time
    double maxGapSeconds = 1;       // readings further apart than this start afresh
    double radiusKm = 10;           // near: within the radius; medium: within twice the radius
};

// The point-charge image model: a charge `Q` at height `H` removed by a
// flash changes the field at ground distance D by 2kQH / (H² + D²)^(3/2).
inline constexpr double MODEL_CHARGE_C = 20;
inline constexpr double MODEL_HEIGHT_KM = 7;
// The step's size (kV/m) of the model flash at `distanceKm`.
double ModelStepKvPerM(double distanceKm);
// The distance (km) at which the model flash makes a step of `stepKvPerM`
// (its size; 0 for a step at least as large as one overhead).
double ModelDistanceKm(double stepKvPerM);
FlashDistance ClassifyStep(double stepKvPerM, double radiusKm);

// The instrument reports at most this (kV/m) per channel: saturated beyond.
inline constexpr double SATURATION_KV_PER_M = 3.99;

// Both channels as one signed field (physical sign, kV/m); empty when a
// channel holds no number. `saturated` is set when a channel is at its limit.
std::optional<double> SignedField(const Reading& reading, bool* saturated = nullptr);

struct Flash {
    std::int64_t utcMs = 0;       // the first reading after the step
    std::int64_t monotonicNs = 0;
    double stepKvPerM = 0;        // signed: the field after minus the field before
    FlashDistance distance = FlashDistance::Distant;
    bool saturated = false;       // a jump into saturation: the step is a lower bound
    std::string instrument;       // the identity of the instrument
};

class FlashDetector {
public:
    explicit FlashDetector(const FlashConfig& config = {}) : config_(config) {}
    void setConfig(const FlashConfig& config);
    const FlashConfig& config() const { return config_; }

    // Returns the flash confirmed by this reading, if any (at most one per reading).
    std::optional<Flash> reading(const Reading& reading);
    void connected(const std::string& instrument) { reset(); instrument_ = instrument; }
    // A lost or closed link: nothing is measured across it.
    void reset();

    // The noise of one reading as estimated (kV/m); the step needed now.
    double noiseKvPerM() const;
    double thresholdKvPerM() const;

private:
    static constexpr int N = 5;  // readings on each side of a boundary
    struct Sample {
        std::int64_t utcMs, ns;
        double value;
    };
    struct Pending {
        Flash flash;
        double after;  // the level after the step
    };
    void restart();  // the window and the noise afresh
    std::optional<Flash> offTheLimit(const Sample& sample);
    std::optional<Flash> examine();
    std::optional<Flash> judgePending(std::int64_t ns, bool newStep);
    double median(int first) const;  // of window_[first .. first + N)

    FlashConfig config_;
    std::deque<Sample> window_;  // the last 3N readings holding a value
    double meanAbsDiff_ = 0;     // the readings' typical change from one to the next
    long changes_ = 0;  // since the start: the noise is learnt first
    std::optional<std::int64_t> lastStepNs_;  // the first reading after the last step
    std::optional<Pending> pending_;
    std::optional<Sample> last_;  // the last reading with a value, for jumps into saturation
    std::optional<Sample> atLimit_;  // the last reading, when it was saturated
    std::optional<Pending> offLimit_;  // a jump off the limit, until it recovers
    std::string instrument_;
};

}  // namespace quorel::alarms
