// A warning rule: anything that watches a stream of readings and says, in
// intervals, when it warned. The evaluator replays recorded readings through
// rules and scores their intervals against reference lightning; a new rule
// (warning levels, a radar feed) plugs in by deriving from WarningRule.
//
// Today's rule is the alarm engine itself (AlarmWarningRule): the same
// object that raises the alarms live, fed the recorded readings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alarms/alarm_engine.h"
#include "readings/readings.h"

namespace quorel::alarms {

// One stretch of warning. `level` 2 is a warning in force (what the score
// counts); 1 a watch. `scope` names what it covers (an instrument's identity,
// or a site); `reason` says which signals raised it.
struct WarningInterval {
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
    int level = 2;
    std::string scope;
    std::string reason;
};

class WarningRule : public ReadingsSink {
public:
    // The replay is over at `end`: what is still on ends there.
    virtual void finish(const HostTime& end) = 0;
    // The intervals that have ended since the last call, in start order.
    virtual std::vector<WarningInterval> takeIntervals() = 0;
};

// The kinds that warn of lightning: a high field, a rapid change, a
// discharge. The station alarm (a silent link) is no lightning warning.
bool WarnsOfLightning(AlarmKind kind);

// The alarm engine as a rule: the union of its lightning alarms, as level 2
// intervals; `reason` joins the kinds that were on ("negativeField+rapidChange").
class AlarmWarningRule : public WarningRule, private AlarmListener {
public:
    AlarmWarningRule(const AlarmConfig& config, std::string scope);
    ~AlarmWarningRule() override;

    void onConnected(const Identity& identity) override { engine_.onConnected(identity); }
    void onReading(const Reading& reading) override { engine_.onReading(reading); }
    void onClosed(const HostTime& time) override { engine_.onClosed(time); }
    void onLinkLost(const LinkLoss& loss) override { engine_.onLinkLost(loss); }

    void finish(const HostTime& end) override;
    std::vector<WarningInterval> takeIntervals() override;

    // Every alarm as the engine reported it, each kind on its own (the live
    // alarm log keeps the same).
    const std::vector<AlarmEvent>& alarms() const { return alarms_; }
    void keepAlarms(bool keep) { keepAlarms_ = keep; }

private:
    void alarmStarted(const AlarmEvent& event) override;
    void alarmCleared(const AlarmEvent& event) override;

    AlarmEngine engine_;
    std::string scope_;
    int active_ = 0;
    WarningInterval open_;
    std::vector<WarningInterval> done_;
    std::vector<AlarmEvent> alarms_;
    bool keepAlarms_ = false;
};

}  // namespace quorel::alarms
