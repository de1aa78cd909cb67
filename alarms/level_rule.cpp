#include "alarms/level_rule.h"

#include <algorithm>

namespace quorel::alarms {

LevelWarningRule::LevelWarningRule(const WarningConfig& config, std::string scope)
    : engine_(config), scope_(std::move(scope))
{
    engine_.addListener(this);
}

LevelWarningRule::~LevelWarningRule() { engine_.removeListener(this); }

void LevelWarningRule::warningChanged(const WarningChange& change)
{
    // Levels above the new one end; levels up to it begin if they were off.
    for (int level = 2; level > change.to; --level)
        if (open_[level]) {
            current_[level].endUtcMs = change.utcMs;
            done_.push_back(current_[level]);
            open_[level] = false;
        }
    for (int level = 1; level <= change.to; ++level)
        if (!open_[level]) {
            current_[level] = WarningInterval{change.utcMs, change.utcMs, level, scope_, change.reason};
            open_[level] = true;
        }
}

void LevelWarningRule::flashDetected(const Flash& flash)
{
    if (keepFlashes_) flashes_.push_back(flash);
}

void LevelWarningRule::finish(const HostTime& end)
{
    for (int level = 2; level >= 1; --level)
        if (open_[level]) {
            current_[level].endUtcMs = end.utcMs;
            done_.push_back(current_[level]);
            open_[level] = false;
        }
}

std::vector<WarningInterval> LevelWarningRule::takeIntervals()
{
    std::vector<WarningInterval> out;
    out.swap(done_);
    std::stable_sort(out.begin(), out.end(),
                     [](const WarningInterval& a, const WarningInterval& b) { return a.startUtcMs < b.startUtcMs; });
    return out;
}

}  // namespace quorel::alarms
