#include "alarms/warning_rule.h"

namespace quorel::alarms {

bool WarnsOfLightning(AlarmKind kind) { return kind != AlarmKind::Station; }

AlarmWarningRule::AlarmWarningRule(const AlarmConfig& config, std::string scope)
    : engine_(config), scope_(std::move(scope))
{
    engine_.addListener(this);
}

AlarmWarningRule::~AlarmWarningRule() { engine_.removeListener(this); }

void AlarmWarningRule::alarmStarted(const AlarmEvent& event)
{
    const auto kind = KindFromKey(event.kind);
    if (!kind || !WarnsOfLightning(*kind)) return;
    if (active_++ == 0) {
        open_ = WarningInterval{event.startUtcMs, event.startUtcMs, 2, scope_, event.kind};
    } else if (open_.reason.find(event.kind) == std::string::npos) {
        open_.reason += "+" + event.kind;
    }
}

void AlarmWarningRule::alarmCleared(const AlarmEvent& event)
{
    const auto kind = KindFromKey(event.kind);
    if (!kind || !WarnsOfLightning(*kind)) return;
    if (keepAlarms_) alarms_.push_back(event);
    if (active_ == 0) return;
    if (--active_ == 0) {
        open_.endUtcMs = event.endUtcMs.value_or(event.startUtcMs);
        done_.push_back(open_);
    }
}

void AlarmWarningRule::finish(const HostTime& end)
{
    // A warning still on at the end of the readings ends there; the engine
    // stays as it was (the alarms did not clear).
    if (active_ > 0) {
        open_.endUtcMs = end.utcMs;
        done_.push_back(open_);
        active_ = 0;
    }
    if (keepAlarms_) {
        for (AlarmKind kind : engine_.activeKinds()) {
            if (!WarnsOfLightning(kind)) continue;
            const AlarmState& state = engine_.state(kind);
            AlarmEvent event;
            event.instrument = state.instrument;
            event.kind = KindKey(kind);
            event.startUtcMs = state.sinceUtcMs;
            event.peak = state.peak;
            alarms_.push_back(event);
        }
    }
}

std::vector<WarningInterval> AlarmWarningRule::takeIntervals()
{
    std::vector<WarningInterval> out;
    out.swap(done_);
    return out;
}

}  // namespace quorel::alarms
