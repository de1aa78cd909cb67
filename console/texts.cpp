#include "console/texts.h"

#include <algorithm>

namespace quorel::console::text {

std::string StatusText(StationStatus status, int lang)
{
    switch (status) {
    case StationStatus::Online: return statusOnline.Or(lang);
    case StationStatus::Offline: return statusOffline.Or(lang);
    case StationStatus::LastWill: return statusLastWill.Or(lang);
    case StationStatus::NeverHeard: break;
    }
    return statusNever.Or(lang);
}

std::string LinkText(InstrumentLink link, int lang)
{
    switch (link) {
    case InstrumentLink::Connected: return linkConnected.Or(lang);
    case InstrumentLink::Closed: return linkClosed.Or(lang);
    case InstrumentLink::LinkLost: break;
    }
    return linkLost.Or(lang);
}

std::string AgeText(std::int64_t ns, int lang)
{
    const std::int64_t s = std::max<std::int64_t>(0, ns / 1'000'000'000);
    if (s < 120) return Fill(secondsAgo.Or(lang), {std::to_string(s)});
    if (s < 7200) return Fill(minutesAgo.Or(lang), {std::to_string(s / 60)});
    return Fill(hoursAgo.Or(lang), {std::to_string(s / 3600)});
}

std::string SiteAlarmText(const SiteAlarmEvent& event, int lang)
{
    if (event.kind == SiteAlarmKind::SiteWarning)
        return std::string(siteWarning.Or(lang)) + ": " +
               Fill(siteWarningDetail.Or(lang), {std::to_string(static_cast<int>(event.peak))});
    return std::string(stationAlarm.Or(lang)) + " " + event.station + ": " +
           (event.linkLost ? stationAlarmLink.Or(lang) : stationAlarmOffline.Or(lang));
}

}  // namespace quorel::console::text
