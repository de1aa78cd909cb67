#include "alarms/flash_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorel::alarms {

namespace {

constexpr double COULOMB_K = 8.9875e9;  // 1 / (4π ε0), N m² / C²
// A channel at or beyond this is at the instrument's limit (it writes 3.99).
constexpr double SATURATED_FROM = SATURATION_KV_PER_M - 0.005;
// The readings' typical change follows the noise slowly (about 128 readings,
// some 8 s), and a single change counts at most this many times the typical
// one, so the steps themselves do not raise the threshold.
constexpr double NOISE_EMA = 1.0 / 128;
constexpr double NOISE_CLAMP = 4;
// Gaussian noise σ from the mean absolute change between readings: the
// change has σ√2 and its mean absolute value is σ√2·√(2/π).
constexpr double SIGMA_PER_MEAN_ABS_DIFF = 0.886;
// The noise of the difference of two medians of 5 readings, per σ.
constexpr double STEP_NOISE_PER_SIGMA = 0.76;
// The step happens within two readings: they make at least this part of it.
constexpr double SHARPNESS = 0.6;
// Readings' changes the noise is learnt from before a step is judged (4 s).
constexpr long WARM_UP = 60;

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

const char* DistanceKey(FlashDistance distance)
{
    switch (distance) {
    case FlashDistance::Near: return "near";
    case FlashDistance::Medium: return "medium";
    case FlashDistance::Distant: return "distant";
    }
    return "distant";
}

double ModelStepKvPerM(double distanceKm)
{
    const double h = MODEL_HEIGHT_KM * 1000, d = distanceKm * 1000;
    return 2 * COULOMB_K * MODEL_CHARGE_C * h / std::pow(h * h + d * d, 1.5) / 1000;
}

double ModelDistanceKm(double stepKvPerM)
{
    const double size = std::fabs(stepKvPerM);
    const double overhead = ModelStepKvPerM(0);
    if (!(size < overhead)) return 0;
    if (size <= 0) return INFINITY;
    const double h = MODEL_HEIGHT_KM * 1000;
    const double r2 = std::pow(2 * COULOMB_K * MODEL_CHARGE_C * h / (size * 1000), 2.0 / 3.0);
    return std::sqrt(std::max(0.0, r2 - h * h)) / 1000;
}

FlashDistance ClassifyStep(double stepKvPerM, double radiusKm)
{
    const double size = std::fabs(stepKvPerM);
    if (size >= ModelStepKvPerM(radiusKm)) return FlashDistance::Near;
    if (size >= ModelStepKvPerM(2 * radiusKm)) return FlashDistance::Medium;
    return FlashDistance::Distant;
}

std::optional<double> SignedField(const Reading& reading, bool* saturated)
{
    const auto negative = reading.negativeField.value, positive = reading.positiveField.value;
    if (saturated) *saturated = false;
    if (!negative || !positive || !std::isfinite(*negative) || !std::isfinite(*positive)) return std::nullopt;
    if (saturated) *saturated = std::fabs(*negative) >= SATURATED_FROM || std::fabs(*positive) >= SATURATED_FROM;
    // The channel of the field's sign holds its size, the other about zero.
    return *SignedNegativeField(negative) + std::fabs(*positive);
}

void FlashDetector::setConfig(const FlashConfig& config)
{
    config_ = config;
    reset();
}

void FlashDetector::reset()
{
    restart();
    atLimit_.reset();
    offLimit_.reset();
}

void FlashDetector::restart()
{
    window_.clear();
    changes_ = 0;
    meanAbsDiff_ = 0;
    lastStepNs_.reset();
    pending_.reset();
    last_.reset();
}

double FlashDetector::noiseKvPerM() const { return SIGMA_PER_MEAN_ABS_DIFF * meanAbsDiff_; }

double FlashDetector::thresholdKvPerM() const
{
    return std::max(config_.minStepKvPerM, config_.noiseFactor * STEP_NOISE_PER_SIGMA * noiseKvPerM());
}

double FlashDetector::median(int first) const
{
    std::array<double, N> values;
    for (int i = 0; i < N; ++i) values[i] = window_[static_cast<std::size_t>(first + i)].value;
    std::nth_element(values.begin(), values.begin() + N / 2, values.end());
    return values[N / 2];
}

std::optional<Flash> FlashDetector::reading(const Reading& reading)
{
    bool saturated = false;
    const std::optional<double> value = SignedField(reading, &saturated);
    if (!value) return std::nullopt;  // no number: skipped, the gap check guards longer holes
    const std::int64_t ns = reading.time.monotonicNs;
    const std::int64_t maxGapNs = std::llround(config_.maxGapSeconds * 1e9);

    const Sample sample{reading.time.utcMs, ns, *value};
    if (saturated) {
        std::optional<Flash> flash;
        // A jump off the limit whose recovery carried the field back to it.
        if (offLimit_ && ns - offLimit_->flash.monotonicNs <= std::llround(config_.recoverySeconds * 1e9))
            flash = offLimit_->flash;
        offLimit_.reset();
        const double jump = *value - (last_ ? last_->value : 0);
        if (!flash && last_ && ns - last_->ns <= maxGapNs && std::fabs(jump) >= ModelStepKvPerM(config_.radiusKm)) {
            flash = Flash{reading.time.utcMs, ns, jump, FlashDistance::Near, true, instrument_};
        }
        restart();  // nothing is measured at the limit, nor across it
        atLimit_ = sample;
        return flash;
    }
    if (last_ && ns - last_->ns > maxGapNs) reset();
    const std::optional<Flash> offTheLimitFlash = offTheLimit(sample);

    if (last_) {
        // The noise follows the readings' changes: quickly while it is being
        // learnt, then slowly and with each change bounded.
        const double change = std::fabs(sample.value - last_->value);
        ++changes_;
        if (changes_ <= WARM_UP) {
            meanAbsDiff_ += (change - meanAbsDiff_) / static_cast<double>(changes_);
        } else {
            meanAbsDiff_ += NOISE_EMA * (std::min(change, NOISE_CLAMP * meanAbsDiff_ + 0.01) - meanAbsDiff_);
        }
    }
    last_ = sample;
    window_.push_back(sample);
    if (window_.size() > 3 * N) window_.pop_front();
    if (window_.size() < 3 * N || changes_ < WARM_UP) return offTheLimitFlash;

    std::optional<Flash> flash = judgePending(ns, false);
    if (std::optional<Flash> held = examine()) flash = held;
    return flash ? flash : offTheLimitFlash;
}

std::optional<Flash> FlashDetector::offTheLimit(const Sample& sample)
{
    // Under a charged cell the field often stands at the limit, where a
    // flash's step cannot be seen unless it carries the field off the
    // limit in one reading: a jump away from it of at least a medium
    // flash's step (far beyond a reading's noise, so a field drifting off
    // the limit is none), which then recovers toward the limit, is a flash
    // whose step is at least the jump.
    if (atLimit_) {
        const double jump = sample.value - atLimit_->value;
        if (sample.ns - atLimit_->ns <= std::llround(config_.maxGapSeconds * 1e9) &&
            Sign(jump) != Sign(atLimit_->value) && std::fabs(jump) >= ModelStepKvPerM(2 * config_.radiusKm))
            offLimit_ = Pending{Flash{sample.utcMs, sample.ns, jump, ClassifyStep(jump, config_.radiusKm), true,
                                      instrument_},
                                sample.value};
        atLimit_.reset();
        return std::nullopt;
    }
    if (!offLimit_) return std::nullopt;
    const Flash& flash = offLimit_->flash;
    const double retraced = (offLimit_->after - sample.value) * Sign(flash.stepKvPerM) / std::fabs(flash.stepKvPerM);
    if (retraced >= config_.recoveryFraction) {
        Flash confirmed = flash;
        offLimit_.reset();
        return confirmed;
    }
    if (sample.ns - flash.monotonicNs > std::llround(config_.recoverySeconds * 1e9)) offLimit_.reset();  // it stayed
    return std::nullopt;
}

std::optional<Flash> FlashDetector::examine()
{
    // The boundary lies before window_[2N]: N readings after it
    // (window_[2N .. 3N)), N before (window_[N .. 2N)) and N before those
    // for the trend the field was on.
    const Sample& first = window_[2 * N];
    // Not while the last step is still in the window: the trend before a
    // boundary must not hold a step (the recovery would pass for one).
    if (lastStepNs_ && window_.front().ns <= *lastStepNs_) return std::nullopt;
    const double earlier = median(0), before = median(N), after = median(2 * N);
    double step = after - before;
    // A trend in the step's direction (a ramp, a recovery) would carry the
    // field this far anyway.
    const double trend = before - earlier;
    if (trend * step > 0) step = Sign(step) * std::max(0.0, std::fabs(step) - std::fabs(trend));
    if (std::fabs(step) < thresholdKvPerM()) return std::nullopt;
    const double change = window_[2 * N].value - window_[2 * N - 1].value;
    const double previous = window_[2 * N - 1].value - window_[2 * N - 2].value;
    const double next = window_[2 * N + 1].value - window_[2 * N].value;
    if (Sign(change) != Sign(step)) return std::nullopt;
    // The step starts here: no larger change next to it.
    if (std::fabs(change) < std::fabs(previous) || std::fabs(change) < std::fabs(next)) return std::nullopt;
    double sharp = std::fabs(change);
    for (double neighbour : {previous, next})
        if (Sign(neighbour) == Sign(step)) sharp = std::max(sharp, std::fabs(change + neighbour));
    if (sharp < SHARPNESS * std::fabs(step)) return std::nullopt;

    // A step that held through its N readings and is followed by another:
    // a flash (flashes come in quick succession in an active storm).
    std::optional<Flash> held = judgePending(window_.back().ns, true);
    pending_ = Pending{Flash{first.utcMs, first.ns, step, ClassifyStep(step, config_.radiusKm), false, instrument_},
                       after};
    lastStepNs_ = first.ns;
    return held;
}

std::optional<Flash> FlashDetector::judgePending(std::int64_t ns, bool newStep)
{
    if (!pending_) return std::nullopt;
    const Flash& flash = pending_->flash;
    // The level now: the latest N readings, or those just before a new step.
    const double now = median(newStep ? N : 2 * N);
    const double retraced = (pending_->after - now) * Sign(flash.stepKvPerM) / std::fabs(flash.stepKvPerM);
    // Followed by another step, it counts if it held: the field did not go
    // on in the step's direction (as it does on a recovery's steep start).
    if ((newStep && retraced >= 0) || retraced >= config_.recoveryFraction) {
        Flash confirmed = flash;
        pending_.reset();
        return confirmed;
    }
    if (ns - flash.monotonicNs > std::llround(config_.recoverySeconds * 1e9)) pending_.reset();  // a level shift
    return std::nullopt;
}

}  // namespace quorel::alarms
