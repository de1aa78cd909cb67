#include "alarms/alarm_engine.h"

#include <algorithm>
#include <cmath>

namespace quorel::alarms {

namespace {

// Values come in hundredths; this keeps a value equal to its set-point "at"
// it despite binary rounding.
constexpr double EPSILON = 1e-9;
// A bound on the rapid-change window's memory: far above the samples a
// 600-second window holds at the poll pace.
constexpr std::size_t MAX_WINDOW_SAMPLES = 32768;

std::int64_t Nanoseconds(double seconds)
{
    return std::llround(seconds * 1e9);
}

// A value that is no finite number counts as no reading.
std::optional<double> Usable(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

bool Enabled(const AlarmConfig& config, AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::NegativeField: return config.negativeField.enabled;
    case AlarmKind::PositiveField: return config.positiveField.enabled;
    case AlarmKind::RapidChange: return config.rapidChange.enabled;
    case AlarmKind::Discharge: return config.discharge.enabled;
    case AlarmKind::Station: return config.station.enabled;
    }
    return false;
}

}  // namespace

std::optional<double> PublishedPeak(AlarmKind kind, const AlarmState& state)
{
    if (!state.active || (kind == AlarmKind::Station && (state.linkLost || state.stuck))) return std::nullopt;
    return state.peak;
}

const char* StationReasonKey(StationReason reason)
{
    switch (reason) {
    case StationReason::Silent: return "silent";
    case StationReason::LinkLost: return "linkLost";
    case StationReason::Stuck: return "stuck";
    }
    return "silent";
}

StationReason ReasonOf(const AlarmState& station)
{
    if (station.linkLost) return StationReason::LinkLost;
    return station.stuck ? StationReason::Stuck : StationReason::Silent;
}

AlarmEngine::AlarmEngine(const AlarmConfig& config) : config_(config) {}

void AlarmEngine::setConfig(const AlarmConfig& config)
{
    config_ = config;
    for (AlarmKind kind : ALL_KINDS) {
        if (states_[KindIndex(kind)].active && !Enabled(config_, kind)) clear(kind, lastUtcMs_);
    }
    resetWatches();
    notify([](AlarmListener& l) { l.alarmConfigChanged(); });
}

std::int64_t AlarmEngine::monotonic(const HostTime& time)
{
    // A time stamp older than one already seen counts as that one: no
    // interval runs backwards.
    std::int64_t ns = time.monotonicNs;
    if (lastNs_ && ns < *lastNs_) ns = *lastNs_;
    lastNs_ = ns;
    lastUtcMs_ = time.utcMs;
    return ns;
}

void AlarmEngine::resetWatches()
{
    for (LevelWatch& watch : watches_) watch = LevelWatch{};
    for (Window& window : windows_) window.clear();
}

// ---- the link ---------------------------------------------------------------

void AlarmEngine::onConnected(const Identity& identity)
{
    const std::int64_t ns = monotonic(identity.time);
    instrument_ = identity.id;  // as the history keys its sessions
    connected_ = true;
    lastValueNs_ = ns;
    forgetFieldSteps();
    if (states_[KindIndex(AlarmKind::Station)].active) clear(AlarmKind::Station, identity.time.utcMs);
    resetWatches();
}

void AlarmEngine::onClosed(const HostTime& time)
{
    // The operator ended the watch: nothing stands behind an alarm any more.
    monotonic(time);
    connected_ = false;
    forgetFieldSteps();
    for (AlarmKind kind : ALL_KINDS) {
        if (states_[KindIndex(kind)].active) clear(kind, time.utcMs);
    }
    resetWatches();
}

void AlarmEngine::onLinkLost(const LinkLoss& loss)
{
    monotonic(loss.time);
    const bool wasConnected = connected_;
    connected_ = false;
    resetWatches();
    forgetFieldSteps();
    AlarmState& station = states_[KindIndex(AlarmKind::Station)];
    if (station.active) {
        // A silence or stuck readings that end in a lost link: the alarm
        // goes on, told now for what it is.
        if (station.linkLost) return;
        station.linkLost = true;
        station.stuck = false;
        station.peak = 0;
        const AlarmEvent event = eventOf(AlarmKind::Station);
        notify([&](AlarmListener& l) { l.alarmPeakUpdated(event); });
    } else if (config_.station.enabled && wasConnected) {
        start(AlarmKind::Station, loss.time.utcMs, 0, true);
    }
}

void AlarmEngine::tick(const HostTime& now)
{
    const std::int64_t ns = monotonic(now);
    if (!config_.station.enabled || !connected_) return;
    const std::int64_t silenceNs = ns - lastValueNs_;
    const double seconds = std::floor(static_cast<double>(silenceNs) / 1e9);
    AlarmState& station = states_[KindIndex(AlarmKind::Station)];
    if (!station.active) {
        if (silenceNs > Nanoseconds(config_.station.silenceSeconds)) start(AlarmKind::Station, now.utcMs, seconds, false);
        else checkStuck(ns, now.utcMs);
    } else if (!station.linkLost) {
        // Stuck readings that stop altogether: the station is silent now.
        if (station.stuck && silenceNs <= Nanoseconds(config_.station.silenceSeconds)) return;
        station.stuck = false;
        raisePeak(AlarmKind::Station, seconds, false);
    }
}

void AlarmEngine::forgetFieldSteps()
{
    lastNegativeStep_.reset();
    lastPositiveStep_.reset();
}

void AlarmEngine::checkStuck(std::int64_t ns, std::int64_t utcMs)
{
    // Only readings with a number can be stuck: without any, the station is
    // silent instead.
    if (!config_.station.enabled || !connected_ || (!lastNegativeStep_ && !lastPositiveStep_)) return;
    if (states_[KindIndex(AlarmKind::Station)].active) return;
    if (ns - lastChangeNs_ >= Nanoseconds(config_.station.stuckMinutes * 60)) start(AlarmKind::Station, utcMs, 0, false, true);
}

// ---- readings ---------------------------------------------------------------

void AlarmEngine::onReading(const Reading& reading)
{
    const std::int64_t ns = monotonic(reading.time);
    const HostTime& time = reading.time;
    const std::optional<double> negative = Usable(reading.negativeField.value);
    const std::optional<double> positive = Usable(reading.positiveField.value);
    const std::optional<double> discharge = Usable(reading.discharge.value);

    if (negative && config_.negativeField.enabled) {
        const FieldAlarmConfig& c = config_.negativeField;
        // The R channel reads a magnitude; taken by its size, the value
        // means the same whether the monitor hands it over signed or not.
        level(AlarmKind::NegativeField, time, ns, std::fabs(*negative), -c.setpoint, c.hysteresis, c.delaySeconds,
              c.clearSeconds, -1);
    }
    if (positive && config_.positiveField.enabled) {
        const FieldAlarmConfig& c = config_.positiveField;
        level(AlarmKind::PositiveField, time, ns, *positive, c.setpoint, c.hysteresis, c.delaySeconds,
              c.clearSeconds, 1);
    }
    if (discharge && config_.discharge.enabled) {
        const DischargeConfig& c = config_.discharge;
        level(AlarmKind::Discharge, time, ns, *discharge, c.setpoint, 0, 0, c.clearSeconds, 1);
    }
    if (config_.rapidChange.enabled) rapid(time, ns, negative, positive);

    // A reading means an instrument is there, even one whose connection
    // this engine did not see.
    connected_ = true;
    // A field counts as changed by a whole step: the instrument reads in
    // hundredths. Either field changing is enough; a reading without a
    // number changes nothing.
    bool changed = false;
    const auto step = [&](const std::optional<double>& value, std::optional<long long>& last) {
        if (!value) return;
        const long long now = std::llround(*value * 100);
        if (!last || *last != now) changed = true;
        last = now;
    };
    step(negative, lastNegativeStep_);
    step(positive, lastPositiveStep_);
    if (changed) lastChangeNs_ = ns;
    if (negative || positive || discharge) {
        lastValueNs_ = ns;
        const AlarmState& station = states_[KindIndex(AlarmKind::Station)];
        if (station.active && !station.linkLost && (!station.stuck || changed)) clear(AlarmKind::Station, time.utcMs);
    }
    checkStuck(ns, time.utcMs);
}

void AlarmEngine::level(AlarmKind kind, const HostTime& time, std::int64_t ns, double value, double threshold,
                        double hysteresis, double delaySeconds, double clearSeconds, double sign)
{
    LevelWatch& watch = watches_[KindIndex(kind)];
    const AlarmState& state = states_[KindIndex(kind)];
    if (!state.active) {
        if (value >= threshold - EPSILON) {
            if (!watch.beyondSinceNs) {
                watch.beyondSinceNs = ns;
                watch.pendingPeak = value;
            }
            watch.pendingPeak = std::max(watch.pendingPeak, value);
            if (ns - *watch.beyondSinceNs >= Nanoseconds(delaySeconds)) {
                const double peak = sign * watch.pendingPeak;
                watch = LevelWatch{};
                start(kind, time.utcMs, peak, false);
            }
        } else {
            watch.beyondSinceNs.reset();
        }
        return;
    }
    raisePeak(kind, sign * value, sign < 0);
    if (value < threshold - hysteresis - EPSILON) {
        if (!watch.insideSinceNs) watch.insideSinceNs = ns;
        if (ns - *watch.insideSinceNs >= Nanoseconds(clearSeconds)) clear(kind, time.utcMs);
    } else {
        watch.insideSinceNs.reset();
    }
}

double AlarmEngine::Window::push(std::int64_t ns, double value, std::int64_t spanNs)
{
    const auto evict = [&](std::deque<std::pair<std::int64_t, double>>& queue) {
        while (!queue.empty() && (queue.front().first < ns - spanNs || queue.size() >= MAX_WINDOW_SAMPLES))
            queue.pop_front();
    };
    evict(maxima);
    evict(minima);
    while (!maxima.empty() && maxima.back().second <= value) maxima.pop_back();
    maxima.emplace_back(ns, value);
    while (!minima.empty() && minima.back().second >= value) minima.pop_back();
    minima.emplace_back(ns, value);
    return maxima.front().second - minima.front().second;
}

void AlarmEngine::rapid(const HostTime& time, std::int64_t ns, std::optional<double> negative,
                        std::optional<double> positive)
{
    if (!negative && !positive) return;
    const RapidChangeConfig& c = config_.rapidChange;
    const std::int64_t spanNs = Nanoseconds(c.windowSeconds);
    double change = 0;
    if (negative) change = std::max(change, windows_[0].push(ns, *negative, spanNs));
    if (positive) change = std::max(change, windows_[1].push(ns, *positive, spanNs));

    const AlarmState& state = states_[KindIndex(AlarmKind::RapidChange)];
    if (change > c.changeKvm + EPSILON) {
        lastRapidNs_ = ns;
        if (!state.active) start(AlarmKind::RapidChange, time.utcMs, change, false);
        else raisePeak(AlarmKind::RapidChange, change, false);
    } else if (state.active && lastRapidNs_ && ns - *lastRapidNs_ >= Nanoseconds(c.clearSeconds)) {
        clear(AlarmKind::RapidChange, time.utcMs);
    }
}

// ---- state changes ----------------------------------------------------------

AlarmEvent AlarmEngine::eventOf(AlarmKind kind) const
{
    const AlarmState& state = states_[KindIndex(kind)];
    AlarmEvent event;
    event.instrument = state.instrument;
    event.kind = KindKey(kind);
    event.startUtcMs = state.sinceUtcMs;
    event.peak = state.peak;
    event.acknowledgedUtcMs = state.acknowledgedUtcMs;
    if (kind == AlarmKind::Station) event.reason = StationReasonKey(ReasonOf(state));
    return event;
}

void AlarmEngine::start(AlarmKind kind, std::int64_t utcMs, double peak, bool linkLost, bool stuck)
{
    AlarmState& state = states_[KindIndex(kind)];
    state = AlarmState{};
    state.active = true;
    state.sinceUtcMs = utcMs;
    state.peak = peak;
    state.linkLost = linkLost;
    state.stuck = stuck;
    state.instrument = instrument_;
    const AlarmEvent event = eventOf(kind);
    notify([&](AlarmListener& l) { l.alarmStarted(event); });
}

void AlarmEngine::clear(AlarmKind kind, std::int64_t utcMs)
{
    AlarmEvent event = eventOf(kind);
    event.endUtcMs = utcMs;
    states_[KindIndex(kind)] = AlarmState{};
    watches_[KindIndex(kind)] = LevelWatch{};
    if (kind == AlarmKind::RapidChange) lastRapidNs_.reset();
    notify([&](AlarmListener& l) { l.alarmCleared(event); });
}

void AlarmEngine::raisePeak(AlarmKind kind, double peak, bool lower)
{
    AlarmState& state = states_[KindIndex(kind)];
    if (!state.active || (lower ? peak >= state.peak : peak <= state.peak)) return;
    state.peak = peak;
    const AlarmEvent event = eventOf(kind);
    notify([&](AlarmListener& l) { l.alarmPeakUpdated(event); });
}

void AlarmEngine::acknowledge(const HostTime& now)
{
    monotonic(now);
    for (AlarmKind kind : ALL_KINDS) {
        AlarmState& state = states_[KindIndex(kind)];
        if (!state.active || state.acknowledged) continue;
        state.acknowledged = true;
        state.acknowledgedUtcMs = now.utcMs;
        const AlarmEvent event = eventOf(kind);
        notify([&](AlarmListener& l) { l.alarmAcknowledged(event); });
    }
}

// ---- queries ------------------------------------------------------------------

bool AlarmEngine::anyActive() const
{
    return std::any_of(std::begin(states_), std::end(states_), [](const AlarmState& s) { return s.active; });
}

bool AlarmEngine::anyUnacknowledged() const
{
    return std::any_of(std::begin(states_), std::end(states_),
                       [](const AlarmState& s) { return s.active && !s.acknowledged; });
}

std::vector<AlarmKind> AlarmEngine::activeKinds() const
{
    std::vector<AlarmKind> kinds;
    for (AlarmKind kind : ALL_KINDS) {
        if (state(kind).active) kinds.push_back(kind);
    }
    return kinds;
}

std::vector<SetPointLine> AlarmEngine::setPointLines() const
{
    std::vector<SetPointLine> lines;
    if (config_.negativeField.enabled)
        lines.push_back({"negativeField", AlarmKind::NegativeField, config_.negativeField.setpoint});
    if (config_.positiveField.enabled)
        lines.push_back({"positiveField", AlarmKind::PositiveField, config_.positiveField.setpoint});
    if (config_.discharge.enabled) lines.push_back({"discharge", AlarmKind::Discharge, config_.discharge.setpoint});
    return lines;
}

}  // namespace quorel::alarms
