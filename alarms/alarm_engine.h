// The alarm engine: watches the stream of readings and decides when an alarm
// starts, peaks, is acknowledged and clears. Pure logic on the readings' own
// time stamps (monotonic for intervals, UTC for display): it reads no clock,
// so tests drive it on virtual time. The host calls tick() now and then so
// that a silent station is noticed between readings.
//
// The negative field counts by its size: -2.5 and 2.5 both lie beyond a
// set-point of -2.0. Listeners (the banner, the announcer) must not outlive
// the engine.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "alarms/alarm_config.h"
#include "readings/readings.h"
#include "readings/subscribers.h"

namespace quorel::alarms {

// One alarm as the alarm log keeps it.
struct AlarmEvent {
    std::string instrument;  // the identity (Identity::id) of the instrument connected when it started
    std::string kind;        // KindKey(): "negativeField", ...
    std::int64_t startUtcMs = 0;
    std::optional<std::int64_t> endUtcMs;  // set when cleared
    double peak = 0;  // the extreme so far, in the alarm's own unit (see AlarmState::peak)
    std::optional<std::int64_t> acknowledgedUtcMs;
    std::string reason{};  // the station alarm's StationReasonKey(); empty for the others
    std::string site{};    // a site console's alarm: the site; `instrument` the station's (empty for the site warning)
};

// Listeners return at once (they are called inside the poll step).
class AlarmListener {
public:
    virtual ~AlarmListener() = default;
    virtual void alarmStarted(const AlarmEvent&) {}
    virtual void alarmCleared(const AlarmEvent&) {}
    virtual void alarmPeakUpdated(const AlarmEvent&) {}
    virtual void alarmAcknowledged(const AlarmEvent&) {}
    // setConfig() was called (after the alarms it switched off have cleared).
    virtual void alarmConfigChanged() {}
};

// Why the station alarm stands; the alarms message's `reason`.
enum class StationReason { Silent, LinkLost, Stuck };
const char* StationReasonKey(StationReason reason);  // "silent", "linkLost", "stuck"

struct AlarmState {
    bool active = false;
    std::int64_t sinceUtcMs = 0;
    // Negative field: the lowest value (kV/m); positive field: the highest;
    // rapid change: the largest change within the window (kV/m); discharge:
    // the highest value; station: the longest silence in whole seconds (0
    // when the link was lost or the readings are stuck).
    double peak = 0;
    bool acknowledged = false;
    std::optional<std::int64_t> acknowledgedUtcMs;
    bool linkLost = false;  // station: the link failed (else: readings stopped or stuck)
    bool stuck = false;     // station: readings come but neither field changes
    std::string instrument;
};

StationReason ReasonOf(const AlarmState& station);

// The peak as the alarms message gives it: none while the alarm is inactive
// or for a lost link (the station's silence counts in seconds).
std::optional<double> PublishedPeak(AlarmKind kind, const AlarmState& state);

// A set-point line for the trend window: the channel it belongs to
// ("negativeField", "positiveField" or "discharge") and its value.
struct SetPointLine {
    std::string channel;
    AlarmKind kind;
    double value;
};

class AlarmEngine : public ReadingsSink {
public:
    explicit AlarmEngine(const AlarmConfig& config = {});
    AlarmEngine(const AlarmEngine&) = delete;
    AlarmEngine& operator=(const AlarmEngine&) = delete;

    // Takes a new set-up: alarms switched off end now, every delay and
    // all-clear time under way starts again.
    void setConfig(const AlarmConfig& config);
    const AlarmConfig& config() const { return config_; }

    void addListener(AlarmListener* listener) { listeners_.add(listener); }
    void removeListener(AlarmListener* listener) { listeners_.remove(listener); }

    // The stream of readings.
    void onConnected(const Identity& identity) override;
    void onReading(const Reading& reading) override;
    void onClosed(const HostTime& time) override;
    void onLinkLost(const LinkLoss& loss) override;

    // Between readings: notices a station that has gone silent or stuck.
    void tick(const HostTime& now);

    // Acknowledges every active alarm (ends the sound, not the alarm).
    void acknowledge(const HostTime& now);

    const AlarmState& state(AlarmKind kind) const { return states_[KindIndex(kind)]; }
    bool anyActive() const;
    bool anyUnacknowledged() const;
    std::vector<AlarmKind> activeKinds() const;

    // The set-points of the switched-on level alarms.
    std::vector<SetPointLine> setPointLines() const;

private:
    // A level alarm: `level` grows toward the alarm (the negative field's
    // value with its sign turned).
    struct LevelWatch {
        std::optional<std::int64_t> beyondSinceNs;  // first sample at or beyond the set-point
        std::optional<std::int64_t> insideSinceNs;  // first sample inside the all-clear band
        double pendingPeak = 0;
    };
    // Sliding minimum and maximum of one field over the rapid-change window.
    struct Window {
        std::deque<std::pair<std::int64_t, double>> minima, maxima;
        void clear() { minima.clear(); maxima.clear(); }
        double push(std::int64_t ns, double value, std::int64_t spanNs);  // returns max - min
    };

    void level(AlarmKind kind, const HostTime& time, std::int64_t ns, double level, double threshold,
               double hysteresis, double delaySeconds, double clearSeconds, double sign);
    void rapid(const HostTime& time, std::int64_t ns, std::optional<double> negative,
               std::optional<double> positive);
    void start(AlarmKind kind, std::int64_t utcMs, double peak, bool linkLost, bool stuck = false);
    void checkStuck(std::int64_t ns, std::int64_t utcMs);
    void forgetFieldSteps();
    void clear(AlarmKind kind, std::int64_t utcMs);
    void raisePeak(AlarmKind kind, double peak, bool lower);
    void resetWatches();
    std::int64_t monotonic(const HostTime& time);
    AlarmEvent eventOf(AlarmKind kind) const;

    // A listener may remove itself (or another) while being called.
    template <typename Call>
    void notify(Call call) { listeners_.deliver(call); }

    AlarmConfig config_;
    AlarmState states_[ALARM_KIND_COUNT];
    std::int64_t startUtc_[ALARM_KIND_COUNT] = {};
    LevelWatch watches_[ALARM_KIND_COUNT];
    Window windows_[2];
    std::optional<std::int64_t> lastRapidNs_;
    Subscribers<AlarmListener> listeners_;

    bool connected_ = false;
    std::string instrument_;
    std::int64_t lastValueNs_ = 0;  // the last reading holding a value (or the connection)
    // The fields in steps of 0.01 kV/m as last read, and when one last
    // changed (or first had a value).
    std::optional<long long> lastNegativeStep_, lastPositiveStep_;
    std::int64_t lastChangeNs_ = 0;
    std::optional<std::int64_t> lastNs_;  // the latest monotonic time seen
    std::int64_t lastUtcMs_ = 0;
};

}  // namespace quorel::alarms
