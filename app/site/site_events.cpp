#include "app/site/site_events.h"

#include <algorithm>

#include "base/text.h"
#include "console/texts.h"

namespace quorel::site {
namespace {

const LocalText kSiteLine{{"Anlage %1: %2", "site %1: %2", "site %1 : %2"}};
// %1 minutes
const LocalText kSinceTrigger{{"%1 min nach dem letzten Auslöser", "%1 min since the last trigger",
                               "%1 min depuis le dernier déclencheur"}};
const LocalText kStationFault{{"Station %1: %2", "station %1: %2", "station %1 : %2"}};
const LocalText kStationBack{{"Station %1: %2 vorbei", "station %1: %2 over", "station %1 : %2 terminé"}};
const LocalText kFaultNames[] = {
    {{"offline", "offline", "hors ligne"}},
    {{"Messgerät verloren", "instrument lost", "instrument perdu"}},
    {{"Messwerte hängen", "readings stuck", "mesures figées"}},
    {{"eigene Benachrichtigungen scheitern", "its own pushes fail", "ses propres notifications échouent"}},
};
constexpr int kDefaultPriority = 3;

const char* LevelKind(int level) { return level >= 2 ? "warning" : "watch"; }

}  // namespace

unsigned FaultsOf(const console::Station& s)
{
    using console::StationStatus;
    unsigned faults = 0;
    if (s.status == StationStatus::Offline || s.status == StationStatus::LastWill) faults |= kOffline;
    if (s.link == console::InstrumentLink::LinkLost) faults |= kLinkLost;
    if (std::any_of(s.alarms.begin(), s.alarms.end(),
                    [](const console::RemoteAlarm& a) { return a.key == "station" && a.reason == "stuck"; }))
        faults |= kStuck;
    if (s.deliveryFailing()) faults |= kPushFailing;
    return faults;
}

void SiteEvents::levelChanged(const console::SiteLevelState& before, const console::SiteLevelState& now,
                              const console::SiteConsole& console, std::int64_t nowUtcMs)
{
    const int flashes = console.storm().flashesInLast10Min();
    std::string text = console::text::SiteLevelText(now, flashes, lang_);
    if (now.level > 0) {
        if (const std::string storm = console::text::StormText(console.storm().estimate(), lang_); !storm.empty())
            text += "; " + storm;
    } else if (now.lastTriggerUtcMs > 0) {
        const std::int64_t minutes = (nowUtcMs - now.lastTriggerUtcMs + 30'000) / 60'000;
        text += ", " + Fill(kSinceTrigger.Or(lang_), {std::to_string(minutes)});
    }
    journal_(Fill(kSiteLine.Or(lang_), {site_, text}));

    if (before.level > 0) recordLevel(before.level, before.sinceUtcMs, nowUtcMs);
    if (now.level > 0) recordLevel(now.level, now.sinceUtcMs, std::nullopt);

    if (notifier_ == nullptr) return;
    notify::NotifyEvent event;
    event.kind = now.level >= 2   ? notify::EventKind::Warning
                 : now.level == 1 ? notify::EventKind::Watch
                                  : notify::EventKind::AllClear;
    event.level = now.level > 0 ? now.level : before.level;
    event.station = site_;
    event.sinceUtcMs = now.sinceUtcMs;
    event.reason = now.reasonText();
    event.timeUtcMs = nowUtcMs;
    event.text = text;
    notifier_->submit(event);
}

void SiteEvents::stationsPassed(const console::SiteConsole& console)
{
    for (const auto& [name, station] : console.stations()) {
        const unsigned faults = FaultsOf(station);
        auto it = faults_.find(name);
        if (it == faults_.end()) {
            // What a station is in when first heard is where it starts.
            faults_.emplace(name, faults);
            continue;
        }
        const unsigned started = faults & ~it->second, ended = it->second & ~faults;
        it->second = faults;
        for (int bit = 0; bit < 4; ++bit) {
            const std::string what = kFaultNames[bit].Or(lang_);
            if (ended & (1u << bit)) journal_(Fill(kStationBack.Or(lang_), {name, what}));
            if (!(started & (1u << bit))) continue;
            const std::string line = Fill(kStationFault.Or(lang_), {name, what});
            journal_(line);
            if (notifier_ == nullptr) continue;
            notify::NotifyEvent event;
            event.kind = notify::EventKind::StationFault;
            event.station = site_;
            event.reason = name + ": " + what;
            event.text = line;
            event.priority = kDefaultPriority;
            notifier_->submit(event);
        }
    }
}

void SiteEvents::close(const console::SiteLevelState& level, std::int64_t nowUtcMs)
{
    if (level.level > 0) recordLevel(level.level, level.sinceUtcMs, nowUtcMs);
}

void SiteEvents::recordLevel(int level, std::int64_t startUtcMs, std::optional<std::int64_t> endUtcMs)
{
    if (store_ == nullptr) return;
    history::AlarmLogEntry e;
    e.site = site_;
    e.kind = LevelKind(level);
    e.startUtcMs = startUtcMs;
    e.endUtcMs = endUtcMs;
    e.peak = level;
    store_->upsertAlarm(e);
}

void SiteEvents::record(const console::SiteAlarmEvent& e)
{
    if (store_ == nullptr) return;
    history::AlarmLogEntry entry;
    const bool siteWarning = e.kind == console::SiteAlarmKind::SiteWarning;
    entry.site = site_;
    entry.instrument = siteWarning ? std::string() : e.instrument;
    entry.kind = siteWarning ? "siteWarning" : "station";
    entry.startUtcMs = e.startUtcMs;
    entry.endUtcMs = e.endUtcMs;
    entry.peak = e.peak;
    entry.acknowledgedUtcMs = e.acknowledgedUtcMs;
    store_->upsertAlarm(entry);
}

}  // namespace quorel::site
