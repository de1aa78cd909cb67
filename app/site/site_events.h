// What the site service does with each change: the journal's line (each
// change once), the history's rows (the site level's intervals as kinds
// `watch`/`warning`, the console's site alarms) and the pushes through
// [Notify] (one per change of the site level, urgent for a warning; a
// station's fault once, at default priority).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/site.h"
#include "console/site_level.h"
#include "history/store.h"
#include "notify/notifier.h"

namespace quorel::site {

// A station's faults, as bits.
enum StationFault : unsigned {
    kOffline = 1,      // went offline (or its last will)
    kLinkLost = 2,     // lost its instrument
    kStuck = 4,        // its readings are stuck
    kPushFailing = 8,  // its own pushes fail
};
unsigned FaultsOf(const console::Station& station);

class SiteEvents : public console::SiteAlarmListener {
public:
    SiteEvents(std::string site, int lang, std::function<void(const std::string&)> journal)
        : site_(std::move(site)), lang_(lang), journal_(std::move(journal))
    {
    }

    void setStore(history::Store* store) { store_ = store; }
    void setNotifier(notify::Notifier* notifier) { notifier_ = notifier; }

    // After each pass: the level (when it changed) and the stations' faults.
    void levelChanged(const console::SiteLevelState& before, const console::SiteLevelState& now,
                      const console::SiteConsole& console, std::int64_t nowUtcMs);
    void stationsPassed(const console::SiteConsole& console);
    // The open interval of the level ends (an orderly stop).
    void close(const console::SiteLevelState& level, std::int64_t nowUtcMs);

    void siteAlarmStarted(const console::SiteAlarmEvent& e) override { record(e); }
    void siteAlarmCleared(const console::SiteAlarmEvent& e) override { record(e); }
    void siteAlarmChanged(const console::SiteAlarmEvent& e) override { record(e); }

private:
    void record(const console::SiteAlarmEvent& e);
    void recordLevel(int level, std::int64_t startUtcMs, std::optional<std::int64_t> endUtcMs);

    std::string site_;
    int lang_;
    std::function<void(const std::string&)> journal_;
    history::Store* store_ = nullptr;
    notify::Notifier* notifier_ = nullptr;
    std::map<std::string, unsigned, std::less<>> faults_;  // each station's, as last seen
};

}  // namespace quorel::site
