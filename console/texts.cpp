#include "console/texts.h"

#include <algorithm>
#include <cmath>

#include "base/alarm_kind_names.h"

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

namespace {

// The eight compass points as the phrases use them: German "aus Westen" /
// "im Westen", English "from the west" / "to the west", French "de
// l'ouest" / "à l'ouest" (the article differs by point).
const LocalText fromPoint[8] = {
    {{"Norden", "north", "du nord"}},         {{"Nordosten", "north-east", "du nord-est"}},
    {{"Osten", "east", "de l'est"}},          {{"Südosten", "south-east", "du sud-est"}},
    {{"Süden", "south", "du sud"}},           {{"Südwesten", "south-west", "du sud-ouest"}},
    {{"Westen", "west", "de l'ouest"}},       {{"Nordwesten", "north-west", "du nord-ouest"}}};
const LocalText atPoint[8] = {
    {{"Norden", "north", "au nord"}},         {{"Nordosten", "north-east", "au nord-est"}},
    {{"Osten", "east", "à l'est"}},           {{"Südosten", "south-east", "au sud-est"}},
    {{"Süden", "south", "au sud"}},           {{"Südwesten", "south-west", "au sud-ouest"}},
    {{"Westen", "west", "à l'ouest"}},        {{"Nordwesten", "north-west", "au nord-ouest"}}};

std::string LevelName(int level, int lang)
{
    return WarningLevelText(level).Or(lang);
}

std::string FlashCount(int flashes, int lang)
{
    return flashes == 1 ? std::string(oneFlashInTenMinutes.Or(lang))
                        : Fill(flashesInTenMinutes.Or(lang), {std::to_string(flashes)});
}

}  // namespace

std::string SiteLevelText(const SiteLevel& level, int flashes10min, int lang)
{
    std::string text;
    if (level.level == 0) {
        text = Fill(siteLevel.Or(lang), {LevelName(0, lang)});
    } else {
        const std::string cause = !level.station.empty()             ? level.station + ": " + level.reason
                                  : level.reason == kStationsInAlarm ? std::string(stationsInAlarmCause.Or(lang))
                                                                     : std::string(networkFlashes.Or(lang));
        text = Fill(siteLevelCause.Or(lang), {LevelName(level.level, lang), cause});
    }
    if (flashes10min > 0) text += ", " + FlashCount(flashes10min, lang);
    return text;
}

std::string SiteLevelText(const SiteLevelState& level, int flashes10min, int lang)
{
    std::string text = SiteLevelText(level.asSiteLevel(), flashes10min, lang);
    if (level.level > 0 && level.blind)
        text += ", " + std::string(siteBlind.Or(lang));
    else if (const auto minutes = level.clearsInMinutes())
        text += ", " + Fill(siteClearsIn.Or(lang), {std::to_string(*minutes)});
    return text;
}

std::string StormText(const StormEstimate& storm, int lang)
{
    if (!storm.bearingDeg) return {};
    if (storm.motion == StormMotion::Overhead) return stormOverhead.Or(lang);
    const int point = CompassPoint(*storm.bearingDeg);
    std::string text;
    switch (storm.motion) {
    case StormMotion::Approaching:
        text = storm.arrivalMinutes
                   ? Fill(stormApproachingArrival.Or(lang),
                          {fromPoint[point].Or(lang),
                           std::to_string(std::max(1, static_cast<int>(std::lround(*storm.arrivalMinutes))))})
                   : Fill(stormApproaching.Or(lang), {fromPoint[point].Or(lang)});
        break;
    case StormMotion::Passing: text = Fill(stormPassing.Or(lang), {atPoint[point].Or(lang)}); break;
    case StormMotion::Receding: text = Fill(stormReceding.Or(lang), {atPoint[point].Or(lang)}); break;
    case StormMotion::Stationary: text = Fill(stormStationary.Or(lang), {atPoint[point].Or(lang)}); break;
    default: text = Fill(stormSeen.Or(lang), {atPoint[point].Or(lang)}); break;
    }
    if (storm.distanceKm)
        text += " (" + Fill(stormDistance.Or(lang), {std::to_string(static_cast<int>(std::lround(*storm.distanceKm)))}) + ")";
    return text;
}

std::string StationWarningText(const Station& station, int lang)
{
    if (!station.warning) return {};
    std::string text = LevelName(station.warning->level, lang);
    if (station.warning->flashes10min > 0) text += ", " + FlashCount(station.warning->flashes10min, lang);
    return text;
}

}  // namespace quorel::console::text
