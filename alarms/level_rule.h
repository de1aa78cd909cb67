// The lightning warning's levels as a rule for the evaluator: the same
// WarningEngine the programs run live, fed the recorded readings; each
// level's stretches as intervals (level 2 the warning the figures are of,
// level 1 the watch, reported on its own). A level-2 interval lies within
// a level-1 one, as the engine keeps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "alarms/warning_engine.h"
#include "alarms/warning_rule.h"

namespace quorel::alarms {

class LevelWarningRule : public WarningRule, private WarningListener {
public:
    LevelWarningRule(const WarningConfig& config, std::string scope);
    ~LevelWarningRule() override;

    void onConnected(const Identity& identity) override { engine_.onConnected(identity); }
    void onReading(const Reading& reading) override { engine_.onReading(reading); }
    void onClosed(const HostTime& time) override { engine_.onClosed(time); }
    void onLinkLost(const LinkLoss& loss) override { engine_.onLinkLost(loss); }

    // A lightning-location network's flashes and feed, and the time between
    // readings (or without any), for the engine's network part.
    void onNetworkFlash(const NetworkFlash& flash) { engine_.onNetworkFlash(flash); }
    void onFeedStatus(const FeedStatus& status) { engine_.onFeedStatus(status); }
    void tick(const HostTime& now) { engine_.tick(now); }

    void finish(const HostTime& end) override;
    std::vector<WarningInterval> takeIntervals() override;

    // Every flash the engine's detector found, in order.
    const std::vector<Flash>& flashes() const { return flashes_; }
    void keepFlashes(bool keep) { keepFlashes_ = keep; }

private:
    void warningChanged(const WarningChange& change) override;
    void flashDetected(const Flash& flash) override;

    WarningEngine engine_;
    std::string scope_;
    // The open stretch of each level (index 1 and 2), when on.
    bool open_[3] = {};
    WarningInterval current_[3];
    std::vector<WarningInterval> done_;
    std::vector<Flash> flashes_;
    bool keepFlashes_ = false;
};

}  // namespace quorel::alarms
