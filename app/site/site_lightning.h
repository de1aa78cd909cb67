// The lightning network in the site service: the feed from [Lightning] (the
// station's keys and code), the ONE warning engine placed at the site's
// centre and fed only the network's flashes and the feed's state, the
// network's flashes of the last 30 minutes for the page, and the feed's
// state for <prefix>/@site/lightning. The engine's level raises the site's
// level; a lost feed leaves the engine's part blind and holding, so the
// site never clears on a lost feed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alarms/warning_engine.h"
#include "console/site_level.h"
#include "console/site_report.h"
#include "lightning/feed.h"
#include "readings/lightning.h"

namespace quorel::site {

class SiteLightning : public LightningSink {
public:
    static constexpr std::int64_t kFlashWindowMs = 30 * 60'000;
    static constexpr std::size_t kMaxFlashes = 5000;           // kept for the page, the newest
    static constexpr std::int64_t kCountsEveryNs = 10'000'000'000;  // the counts' republish at most

    // `feed` may be none (no [Lightning] source): then nothing of this acts.
    SiteLightning(std::unique_ptr<lightning::LightningFeed> feed, int dwellMinutes, double radiusKm);
    ~SiteLightning() override;
    SiteLightning(const SiteLightning&) = delete;
    SiteLightning& operator=(const SiteLightning&) = delete;

    bool on() const { return feed_ != nullptr; }
    lightning::LightningFeed* feed() { return feed_.get(); }
    const alarms::WarningEngine& engine() const { return engine_; }

    // One pass: the feed's messages, the engine placed at `centre` (the
    // site's, else the stations' centroid; none: the flashes wait unplaced)
    // and ticked, the old flashes forgotten.
    void pass(const HostTime& now, std::optional<std::pair<double, double>> centre);
    void stop(const HostTime& now);

    // The site's level with the engine's raised into it: the higher level
    // wins with its reason and start; at the same level the later all-clear
    // (a holding trigger over a countdown).
    console::SiteLevelState raise(const console::SiteLevelState& stations) const;
    // The network's flashes and storm for the bodies.
    const console::SiteNetworkView& view() const { return view_; }
    // The @site/lightning body (LightningJson, as the station's …/lightning)
    // when due: a change of state at once, the counts every 10 s at most.
    std::optional<std::string> lightningBody(const HostTime& now);

    void onNetworkFlash(const NetworkFlash& flash) override;

private:
    std::unique_ptr<lightning::LightningFeed> feed_;
    alarms::WarningEngine engine_;
    console::SiteNetworkView view_;
    std::deque<console::SiteNetworkView::Flash> flashes_;
    std::string publishedKey_, publishedCounts_;
    std::int64_t publishedNs_ = 0;
};

// The site's level with the engine's raised into it (SiteLightning::raise).
console::SiteLevelState RaiseByNetwork(const console::SiteLevelState& stations, const alarms::WarningState& network);

// The engine's storm in the site's terms.
std::optional<console::StormEstimate> StormOf(const std::optional<alarms::WarningStorm>& storm);

}  // namespace quorel::site
