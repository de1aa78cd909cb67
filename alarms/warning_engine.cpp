#include "alarms/warning_engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorel::alarms {

namespace {

constexpr std::int64_t SECOND_NS = 1'000'000'000;
// Flashes count for this long (the published count and the flash rules).
constexpr std::int64_t FLASH_WINDOW_NS = 600 * SECOND_NS;
// A polarity reversal counts when the other side was reached this recently.
constexpr std::int64_t REVERSAL_WINDOW_NS = 600 * SECOND_NS;
// The rules see the field smoothed over some seconds: a flash's step and its
// recovery, and the noise, do not make a field "held".
constexpr double SMOOTH_SECONDS = 5;
// The trend keeps one smoothed value this often.
constexpr std::int64_t TREND_EVERY_NS = 10 * SECOND_NS;
// A medium flash smaller than this share of the typical near or medium one
// of the last 10 min is taken for a storm moving away (tuned on the
// simulator's storms of seed 11: 0.5 kept the warning 1 min longer, 1.0
// let one flash strike after an all-clear).
constexpr double RECEDING_SHARE = 0.75;
// Readings further apart than this do not count towards the dwell (the
// station was blind in between); a station silent this long is blind.
constexpr std::int64_t COVERED_NS = 5 * SECOND_NS;

}  // namespace

WarningEngine::WarningEngine(const WarningConfig& config) : config_(config), detector_(config.flashConfig())
{
    CellsConfig cells;
    cells.radiusKm = config.radiusKm;
    cells_.setConfig(cells);
}

void WarningEngine::setConfig(const WarningConfig& config)
{
    const bool moved = config.position.has_value() != config_.position.has_value() ||
                       (config.position && (config.position->latitude != config_.position->latitude ||
                                            config.position->longitude != config_.position->longitude));
    config_ = config;
    CellsConfig cells = cells_.config();
    cells.radiusKm = config.radiusKm;
    cells_.setConfig(cells);
    if (moved) {
        cells_.clear();
        network_.clear();
        held_.clear();
        approaching_ = false;
        storm_.reset();
    }
    detector_.setConfig(config.flashConfig());
    detector_.connected(instrument_);
    if (!config_.enabled) {
        for (int l = 0; l < LEVELS; ++l) armed_[l] = holding_[l] = false;
        flashes_.clear();
        if (level_ != 0) setLevel(0, lastUtcMs_, reason::SWITCHED_OFF);
    }
}

void WarningEngine::onConnected(const Identity& identity)
{
    instrument_ = identity.id;
    millSeen_ = true;
    detector_.connected(identity.id);
    lastUtcMs_ = std::max(lastUtcMs_, identity.time.utcMs);
    lastReadingNs_.reset();
    smoothed_.reset();
    beyondWatchSinceNs_.reset();
    beyondWarningSinceNs_.reset();
    trend_.clear();
    side_ = 0;
}

void WarningEngine::onClosed(const HostTime& time)
{
    // Nothing is measured across a gap; the level and its dwell so far stay.
    onConnected({time, instrument_, {}});
    blind_ = true;
}

void WarningEngine::onLinkLost(const LinkLoss& loss) { onClosed(loss.time); }

void WarningEngine::tick(const HostTime& now)
{
    lastNs_ = std::max(lastNs_, now.monotonicNs);
    if (!lastReadingNs_ || now.monotonicNs - *lastReadingNs_ > COVERED_NS) blind_ = true;
    forget(now.monotonicNs);
    if (config_.enabled && networkOn()) networkTick(now);
}

void WarningEngine::forget(std::int64_t ns)
{
    while (!flashes_.empty() && ns - flashes_.front().ns > FLASH_WINDOW_NS) flashes_.pop_front();
}

void WarningEngine::onReading(const Reading& reading)
{
    if (!config_.enabled) return;
    const std::int64_t ns = reading.time.monotonicNs;
    std::int64_t covered = 0;
    if (lastReadingNs_ && ns > *lastReadingNs_ && ns - *lastReadingNs_ <= COVERED_NS) covered = ns - *lastReadingNs_;
    // A network that cannot see holds the level as a blind station does.
    if (networkOn() && !networkLive()) covered = 0;
    millSeen_ = true;
    lastReadingNs_ = ns;
    lastNs_ = std::max(lastNs_, ns);
    lastUtcMs_ = reading.time.utcMs;
    blind_ = false;

    Trigger triggers[LEVELS] = {};
    forget(ns);
    if (!held_.empty()) triggers[2].event = unplacedMillFlash(reading.time.utcMs);
    if (const std::optional<Flash> flash = detector_.reading(reading)) {
        flashes_.push_back({flash->monotonicNs, flash->distance, std::fabs(flash->stepKvPerM)});
        notify([&](WarningListener& l) { l.flashDetected(*flash); });
        handleFlash(*flash, triggers);
    }

    if (const std::optional<double> field = SignedField(reading)) {
        if (!smoothed_ || covered == 0) {
            smoothed_ = *field;
        } else {
            const double alpha = 1 - std::exp(-static_cast<double>(covered) / 1e9 / SMOOTH_SECONDS);
            *smoothed_ += alpha * (*field - *smoothed_);
        }
        const double e = *smoothed_, size = std::fabs(e);
        const auto holdNs = static_cast<std::int64_t>(config_.holdSeconds * 1e9);
        const auto held = [&](std::optional<std::int64_t>& since, bool beyond) {
            if (!beyond) {
                since.reset();
                return false;
            }
            if (!since) since = ns;
            return ns - *since >= holdNs;
        };
        if (held(beyondWarningSinceNs_, size >= config_.warningFieldKvPerM)) {
            triggers[2].holding = true;
            triggers[2].condition = reason::HIGH_FIELD;
        }
        if (held(beyondWatchSinceNs_, size >= config_.watchFieldKvPerM)) {
            triggers[1].holding = true;
            triggers[1].condition = reason::FIELD_BEYOND_FAIR_WEATHER;
        }
        // The trend: the smoothed field against its values over the last minutes.
        if (trend_.empty() || ns - trend_.back().first >= TREND_EVERY_NS) trend_.emplace_back(ns, e);
        const auto trendNs = static_cast<std::int64_t>(config_.trendMinutes * 60e9);
        while (!trend_.empty() && ns - trend_.front().first > trendNs) trend_.pop_front();
        for (const auto& [when, value] : trend_) {
            if (std::fabs(e - value) >= config_.trendKvPerM) {
                triggers[1].holding = true;
                if (!triggers[1].condition) triggers[1].condition = reason::FIELD_TREND;
                break;
            }
        }
        // A reversal: from one side of ±reversalKvPerM to the other.
        const int side = e >= config_.reversalKvPerM ? 1 : (e <= -config_.reversalKvPerM ? -1 : 0);
        if (side != 0) {
            if (side_ == -side && ns - sideNs_ <= REVERSAL_WINDOW_NS) triggers[1].event = reason::POLARITY_REVERSAL;
            side_ = side;
            sideNs_ = ns;
        }
    }
    if (reading.discharge.value && *reading.discharge.value >= config_.dischargeSetpoint) {
        triggers[2].holding = true;
        triggers[2].condition = reason::DISCHARGE;
    }
    for (int l = 0; l < LEVELS; ++l) millTriggers_[l] = {triggers[l].holding, nullptr, triggers[l].condition};
    mergeNetwork(triggers);
    evaluate(reading.time, covered, triggers);
}

void WarningEngine::handleFlash(const Flash& flash, Trigger triggers[LEVELS])
{
    std::vector<double> sizes;
    for (const SeenFlash& f : flashes_)
        if (f.distance != FlashDistance::Distant) sizes.push_back(f.size);
    const auto closer = static_cast<long>(sizes.size());
    // Closing in: the flash is not much smaller than the typical one of the
    // last minutes. A storm moving away makes ever smaller steps; its
    // flashes must not hold the warning after it has gone.
    bool receding = false;
    if (sizes.size() >= 2) {
        std::nth_element(sizes.begin(), sizes.begin() + static_cast<long>(sizes.size() / 2), sizes.end());
        receding = std::fabs(flash.stepKvPerM) < RECEDING_SHARE * sizes[sizes.size() / 2];
    }
    const char* rough = nullptr;
    if (flash.distance == FlashDistance::Near) {
        rough = reason::NEAR_FLASHES;
    } else if (flash.distance == FlashDistance::Medium && closer >= std::lround(config_.warningFlashes) && !receding) {
        rough = reason::FLASHES_CLOSING;
    }
    // Where the network places the flash, its class does not decide.
    if (!placeMillFlash(flash.utcMs, flash.monotonicNs, rough) && rough) triggers[2].event = rough;
    if (static_cast<long>(flashes_.size()) >= std::lround(config_.watchFlashes))
        triggers[1].event = reason::DISTANT_FLASHES;
}

void WarningEngine::evaluate(const HostTime& time, std::int64_t coveredNs, const Trigger triggers[LEVELS])
{
    const auto dwellNs = static_cast<std::int64_t>(config_.dwellMinutes * 60e9);
    for (int l = LEVELS - 1; l >= 1; --l) {
        const Trigger& own = triggers[l];
        const char* why = own.event ? own.event : own.condition;
        bool holding = own.holding;
        if (l == 1 && !why && (triggers[2].event || triggers[2].condition)) {
            // A warning's trigger keeps the watch too.
            why = triggers[2].event ? triggers[2].event : triggers[2].condition;
        }
        if (l == 1) holding = holding || triggers[2].holding;
        if (why) {
            armed_[l] = true;
            quietNs_[l] = 0;
            holding_[l] = holding;
            // The reason is the trigger that started last, not one that goes on.
            const char* condition = own.condition ? own.condition : (l == 1 ? triggers[2].condition : nullptr);
            if (own.event || (l == 1 && triggers[2].event) || condition != conditions_[l]) reasons_[l] = why;
            conditions_[l] = condition;
        } else if (armed_[l]) {
            holding_[l] = false;
            conditions_[l] = nullptr;
            quietNs_[l] += coveredNs;
            if (quietNs_[l] >= dwellNs) armed_[l] = false;
        }
    }
    const int level = armed_[2] ? 2 : (armed_[1] ? 1 : 0);
    if (level != level_) setLevel(level, time.utcMs, level > level_ ? reasons_[level] : reason::ALL_CLEAR);
}

void WarningEngine::setLevel(int level, std::int64_t utcMs, const std::string& why)
{
    const WarningChange change{level_, level, utcMs, why, instrument_};
    level_ = level;
    sinceUtcMs_ = utcMs;
    notify([&](WarningListener& l) { l.warningChanged(change); });
}

WarningState WarningEngine::state() const
{
    WarningState s;
    s.level = level_;
    s.sinceUtcMs = sinceUtcMs_;
    s.instrument = instrument_;
    s.blind = blind_;
    if (networkOn()) {
        s.storm = storm_;
        s.networkBlind = !networkLive();
    }
    s.flashes10min = static_cast<int>(flashes_.size());
    for (const SeenFlash& f : flashes_)
        if (!s.nearestFlash || f.distance < *s.nearestFlash) s.nearestFlash = f.distance;
    if (level_ > 0) {
        s.reason = reasons_[level_];
        if (!holding_[level_]) {
            const auto dwellNs = static_cast<std::int64_t>(config_.dwellMinutes * 60e9);
            s.clearsIn = static_cast<int>((std::max<std::int64_t>(0, dwellNs - quietNs_[level_]) + SECOND_NS - 1) /
                                          SECOND_NS);
        }
    }
    return s;
}

}  // namespace quorel::alarms
