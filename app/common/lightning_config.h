// The lightning network's feed from [Lightning]: one function for every
// program (the station service, the desktop, the site service), and the
// journal's lines about the feed.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "base/refused_setting.h"
#include "lightning/feed.h"

class QSettings;

namespace quorel {

struct LightningSetup {
    std::unique_ptr<lightning::LightningFeed> feed;  // none: no source set (or the source refused)
    std::vector<RefusedSetting> refused;
    bool positionMissing = false;  // a feed without a position keeps every flash: say so once
};

// Reads [Lightning] of `settings` and makes its feed (not started: its
// first pass starts it). `position` (latitude, longitude) is the station's
// or site's; relative paths are taken from `folder`. An unreadable
// credentials file is an error, as for [Mqtt]; a refused value keeps its
// default and is on record (a refused source leaves the feed off).
Outcome<LightningSetup> LoadLightningSetup(QSettings& settings, const std::string& folder,
                                           std::optional<std::array<double, 2>> position, int lang);

// [Station] latitude and longitude of a settings file, when both are
// degrees within the globe.
std::optional<std::array<double, 2>> SettingsPosition(QSettings& settings);

// The journal's lines about a feed: each change of state once, with its
// cause; the dropped messages at most once a minute; the adapter's
// standard error, bounded.
class LightningJournal : public LightningSink {
public:
    // Lines in `lang` until takeLines names another.
    LightningJournal(lightning::LightningFeed& feed, int lang);
    ~LightningJournal() override;
    LightningJournal(const LightningJournal&) = delete;
    LightningJournal& operator=(const LightningJournal&) = delete;

    // Each change of state, worded as it happens.
    void onFeedStatus(const FeedStatus&) override;
    // The lines since the last call, in `lang`.
    std::vector<std::string> takeLines(const HostTime& now, int lang);

private:
    lightning::LightningFeed& feed_;
    int lang_;
    std::vector<std::string> changes_;
};

}  // namespace quorel
