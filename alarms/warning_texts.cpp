#include "alarms/warning_texts.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/alarm_kind_names.h"
#include "base/plane.h"
#include "base/text.h"

namespace quorel::alarms {

namespace {

const LocalText summaryText{{"Gewitterwarnung: %1 — %2", "Lightning warning: %1 — %2", "Alerte orage : %1 — %2"}};
const LocalText clearSummaryText{{"Gewitterwarnung: %1", "Lightning warning: %1", "Alerte orage : %1"}};
const LocalText flashesText{{"%1 Blitze in 10 min, nächster: %2", "%1 flashes in 10 min, nearest %2",
                             "%1 éclairs en 10 min, le plus proche : %2"}};
const LocalText oneFlashText{{"1 Blitz in 10 min, nächster: %1", "1 flash in 10 min, nearest %1",
                              "1 éclair en 10 min, le plus proche : %1"}};
const LocalText noFlashesText{{"keine Blitze in 10 min", "no flashes in 10 min", "aucun éclair en 10 min"}};
// Without readings nothing is seen: never "clear".
const LocalText blindSummaryText{{"Gewitterwarnung: keine Messwerte", "Lightning warning: no readings",
                                  "Alerte orage : pas de mesures"}};
const LocalText blindDetailsText{{"ohne Messwerte keine Aussage über Blitze", "without readings it cannot see lightning",
                                  "sans mesures, aucun éclair ne peut être vu"}};
const LocalText clearsInText{{"Entwarnung in %1 min", "all clear in %1 min", "fin d'alerte dans %1 min"}};
const LocalText holdingText{{"Auslöser hält an", "trigger holding", "déclencheur actif"}};
const LocalText blindText{{"keine Messwerte: die Stufe bleibt", "no readings: the level holds",
                           "pas de mesures : le niveau est maintenu"}};
const LocalText allClearBody{{"Keine Auslöser während der Wartezeit.", "No trigger during the dwell.",
                              "Aucun déclencheur pendant l'attente."}};

const LocalText networkBlindText{{"Blitzmessnetz ausgefallen: die Stufe bleibt", "lightning network lost: the level holds",
                                  "réseau de localisation perdu : le niveau est maintenu"}};
const LocalText stormText{{"Gewitter %1 km %2, %3", "storm %1 km %2, %3", "orage à %1 km %2, %3"}};
const LocalText stormOverText{{"Gewitter über dem Zielgebiet", "storm over the area", "orage sur la zone"}};
const LocalText arrivalText{{"Ankunft in %1 min", "arrival in %1 min", "arrivée dans %1 min"}};
// The eight compass points as a place: "12 km north-east".
const LocalText compassPoints[] = {
    {{"nördlich", "north", "au nord"}},          {{"nordöstlich", "north-east", "au nord-est"}},
    {{"östlich", "east", "à l'est"}},            {{"südöstlich", "south-east", "au sud-est"}},
    {{"südlich", "south", "au sud"}},            {{"südwestlich", "south-west", "au sud-ouest"}},
    {{"westlich", "west", "à l'ouest"}},         {{"nordwestlich", "north-west", "au nord-ouest"}}};

struct Named {
    std::string_view key;
    LocalText text;
};
const Named distances[] = {
    {"near", {{"nah", "near", "proche"}}},
    {"medium", {{"mittel", "medium", "moyen"}}},
    {"distant", {{"fern", "distant", "lointain"}}},
};
const Named reasons[] = {
    {reason::NEAR_FLASHES, {{"Blitze in der Nähe", "near flashes", "éclairs proches"}}},
    {reason::FLASHES_CLOSING, {{"Blitze kommen näher", "flashes closing in", "éclairs qui se rapprochent"}}},
    {reason::HIGH_FIELD, {{"hohes Feld", "high field", "champ élevé"}}},
    {reason::DISCHARGE, {{"Entladung", "discharge", "décharge"}}},
    {reason::DISTANT_FLASHES, {{"ferne Blitze", "distant flashes", "éclairs lointains"}}},
    {reason::FIELD_BEYOND_FAIR_WEATHER, {{"Feld außerhalb des Schönwetterbereichs", "field beyond fair weather",
                                          "champ hors du beau temps"}}},
    {reason::FIELD_TREND, {{"Feldtrend", "field trend", "tendance du champ"}}},
    {reason::POLARITY_REVERSAL, {{"Polaritätsumkehr", "polarity reversal", "inversion de polarité"}}},
    {reason::LIGHTNING_IN_AREA, {{"Blitze im Zielgebiet", "lightning within the area", "éclairs dans la zone"}}},
    {reason::STORM_APPROACHING, {{"Gewitter zieht heran", "storm approaching", "orage en approche"}}},
    {reason::LIGHTNING_NEARBY, {{"Blitze in der Umgebung", "lightning nearby", "éclairs aux environs"}}},
    {reason::ALL_CLEAR, {{"Entwarnung", "all clear", "fin d'alerte"}}},
    {reason::SWITCHED_OFF, {{"ausgeschaltet", "switched off", "désactivée"}}},
};

const Named motions[] = {
    {"coming", {{"kommt näher", "coming", "en approche"}}},
    {"passing", {{"zieht vorbei", "passing", "passe à côté"}}},
    {"leaving", {{"zieht ab", "leaving", "s'éloigne"}}},
    {"still", {{"ortsfest", "still", "immobile"}}},
    {"over", {{"über dem Gebiet", "over the area", "sur la zone"}}},
};

std::string Find(const Named* table, std::size_t count, std::string_view key, int lang)
{
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].key == key) return table[i].text.Or(lang);
    return std::string(key);
}

}  // namespace

std::string WarningLevelName(int level, int lang)
{
    if (level < 0 || level > 2) return {};
    return WarningLevelText(level).Or(lang);
}

std::string WarningReasonText(const std::string& reason, int lang)
{
    return Find(reasons, std::size(reasons), reason, lang);
}

std::string WarningSummary(const WarningState& state, int lang)
{
    if (state.level <= 0)
        return state.blind ? std::string(blindSummaryText.Or(lang)) : Fill(clearSummaryText.Or(lang), {WarningLevelName(0, lang)});
    return Fill(summaryText.Or(lang), {WarningLevelName(state.level, lang), WarningReasonText(state.reason, lang)});
}

std::string WarningDetails(const WarningState& state, int lang)
{
    if (state.level <= 0 && state.blind) return blindDetailsText.Or(lang);
    std::string text;
    if (state.flashes10min > 0 && state.nearestFlash) {
        const std::string nearest = Find(distances, std::size(distances), DistanceKey(*state.nearestFlash), lang);
        text = state.flashes10min == 1 ? Fill(oneFlashText.Or(lang), {nearest})
                                       : Fill(flashesText.Or(lang), {std::to_string(state.flashes10min), nearest});
    } else {
        text = noFlashesText.Or(lang);
    }
    if (state.level > 0) {
        text += " · ";
        text += state.clearsIn ? Fill(clearsInText.Or(lang), {std::to_string((*state.clearsIn + 59) / 60)})
                               : std::string(holdingText.Or(lang));
    }
    if (state.blind && state.level > 0) {
        text += " · ";
        text += blindText.Or(lang);
    }
    if (state.storm) text += " · " + WarningStormText(*state.storm, lang);
    if (state.networkBlind) {
        text += " · ";
        text += networkBlindText.Or(lang);
    }
    return text;
}

std::string WarningStormText(const WarningStorm& storm, int lang)
{
    if (storm.motion == CellMotion::Over) return stormOverText.Or(lang);
    const std::string km = std::to_string(static_cast<int>(std::lround(storm.distanceKm)));
    std::string text = Fill(stormText.Or(lang), {km, compassPoints[CompassPoint(storm.bearingDeg)].Or(lang),
                                                 Find(motions, std::size(motions), MotionKey(storm.motion), lang)});
    if (storm.motion == CellMotion::Coming && storm.arrivalMin)
        text += ", " + Fill(arrivalText.Or(lang),
                            {std::to_string(std::max(1, static_cast<int>(std::lround(*storm.arrivalMin))))});
    return text;
}

std::string WarningTitleSuffix(int level, int lang)
{
    if (level <= 0) return {};
    const LocalText* name = AlarmKindName(level == 1 ? "watch" : "warning");
    return name != nullptr ? name->Or(lang) : std::string();
}

Notice WarningNotice(const WarningState& state, int lang)
{
    if (state.level <= 0) return {WarningSummary(state, lang), allClearBody.Or(lang)};
    return {WarningSummary(state, lang), WarningDetails(state, lang)};
}

}  // namespace quorel::alarms
