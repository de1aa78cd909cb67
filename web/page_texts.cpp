#include "web/page_texts.h"

#include "base/alarm_kind_names.h"
#include "base/languages.h"
#include "base/text.h"

namespace quorel::web {

namespace {

struct Entry {
    std::string_view key;
    LocalText text;
};

// %1, %2 ... are filled by the page's script.
constexpr Entry kTexts[] = {
    {"title", {{"Gewitterwarnung der Anlage", "Site lightning warning", "Alerte orage du site"}}},
    {"connecting", {{"Verbindung zum Anlagendienst …", "Connecting to the site service…", "Connexion au service du site…"}}},
    {"levelHeading", {{"Stufe der Anlage", "Site level", "Niveau du site"}}},
    {"factsHeading", {{"Gewitter und Stationen", "Storm and stations", "Orage et stations"}}},
    {"level0", {{"Keine Gefahr", "Clear", "Pas de danger"}}},
    {"level1", {{"Vorwarnung", "Watch", "Vigilance"}}},
    {"level2", {{"Warnung", "Warning", "Alerte"}}},
    {"levelUnknown", {{"Unbekannt", "Unknown", "Inconnu"}}},
    {"waiting", {{"Noch keine Daten vom Anlagendienst.", "No data from the site service yet.",
                  "Pas encore de données du service du site."}}},
    {"stale", {{"Veraltet: seit %1 nichts vom Anlagendienst gehört. Die angezeigten Werte sind nicht aktuell.",
                "Stale: nothing heard from the site service since %1. The values shown are not current.",
                "Périmé : rien reçu du service du site depuis %1. Les valeurs affichées ne sont pas actuelles."}}},
    {"reconnecting", {{"Verbindung unterbrochen, neuer Versuch …", "Connection lost, reconnecting…",
                       "Connexion perdue, nouvelle tentative…"}}},
    {"since", {{"seit %1", "since %1", "depuis %1"}}},
    {"clearsIn", {{"Entwarnung in %1 min", "All clear in %1 min", "Fin d'alerte dans %1 min"}}},
    {"clearsSoon", {{"Entwarnung in weniger als einer Minute", "All clear in under a minute",
                     "Fin d'alerte dans moins d'une minute"}}},
    {"holding", {{"Auslöser hält an", "Trigger holding", "Déclencheur actif"}}},
    {"blind", {{"Die Anlage ist blind: keine Station liefert Messwerte.", "The site is blind: no station delivers readings.",
                "Le site est aveugle : aucune station ne fournit de mesures."}}},
    {"online", {{"%1 von %2 Stationen online", "%1 of %2 stations online", "%1 stations sur %2 en ligne"}}},
    {"inWarning", {{"%1 in Warnung", "%1 in warning", "%1 en alerte"}}},
    {"flashes10", {{"%1 Blitze in 10 min", "%1 flashes in 10 min", "%1 éclairs en 10 min"}}},
    {"flash10", {{"1 Blitz in 10 min", "1 flash in 10 min", "1 éclair en 10 min"}}},
    {"noStorm", {{"Kein Gewitter verfolgt.", "No storm tracked.", "Aucun orage suivi."}}},
    {"storm", {{"Gewitter %1 km im %2 (%3°)", "Storm %1 km to the %2 (%3°)", "Orage à %1 km, direction %2 (%3°)"}}},
    {"comingAt", {{"nähert sich mit %1 km/h", "coming at %1 km/h", "approche à %1 km/h"}}},
    {"coming", {{"nähert sich", "coming", "approche"}}},
    {"passing", {{"zieht vorbei", "passing", "passe à côté"}}},
    {"leaving", {{"zieht ab", "leaving", "s'éloigne"}}},
    {"still", {{"ortsfest", "not moving", "immobile"}}},
    {"over", {{"über der Anlage", "over the site", "au-dessus du site"}}},
    {"arrival", {{"Ankunft in etwa %1 min", "arrival in about %1 min", "arrivée dans environ %1 min"}}},
    {"point0", {{"Norden", "north", "nord"}}},
    {"point1", {{"Nordosten", "north-east", "nord-est"}}},
    {"point2", {{"Osten", "east", "est"}}},
    {"point3", {{"Südosten", "south-east", "sud-est"}}},
    {"point4", {{"Süden", "south", "sud"}}},
    {"point5", {{"Südwesten", "south-west", "sud-ouest"}}},
    {"point6", {{"Westen", "west", "ouest"}}},
    {"point7", {{"Nordwesten", "north-west", "nord-ouest"}}},
    {"stationsHeading", {{"Stationen", "Stations", "Stations"}}},
    {"colStation", {{"Station", "Station", "Station"}}},
    {"colState", {{"Zustand", "State", "État"}}},
    {"colLevel", {{"Stufe", "Level", "Niveau"}}},
    {"colNegative", {{"Feld negativ", "Negative field", "Champ négatif"}}},
    {"colPositive", {{"Feld positiv", "Positive field", "Champ positif"}}},
    {"colAge", {{"Letzte Werte", "Last readings", "Dernières mesures"}}},
    {"colAlarms", {{"Alarme", "Alarms", "Alarmes"}}},
    {"statusOnline", {{"online", "online", "en ligne"}}},
    {"statusOffline", {{"offline", "offline", "hors ligne"}}},
    {"statusLastWill", {{"offline (letzter Wille)", "offline (last will)", "hors ligne (dernière volonté)"}}},
    {"statusNeverHeard", {{"nie gehört", "never heard", "jamais entendue"}}},
    {"linkConnected", {{"Messgerät verbunden", "instrument connected", "instrument connecté"}}},
    {"linkLost", {{"Verbindung zum Messgerät verloren", "instrument link lost", "liaison à l'instrument perdue"}}},
    {"linkClosed", {{"Messgerät geschlossen", "instrument closed", "instrument fermé"}}},
    {"linkNone", {{"Messgerät unbekannt", "instrument unknown", "instrument inconnu"}}},
    {"staleValue", {{"veraltet", "stale", "périmé"}}},
    {"secondsAgo", {{"vor %1 s", "%1 s ago", "il y a %1 s"}}},
    {"minutesAgo", {{"vor %1 min", "%1 min ago", "il y a %1 min"}}},
    {"hoursAgo", {{"vor %1 h", "%1 h ago", "il y a %1 h"}}},
    {"noAlarms", {{"keine", "none", "aucune"}}},
    {"noValue", {{"kein Wert", "no value", "pas de valeur"}}},
    {"alarm.fieldHigh", {{"Hohes Feld", "High field", "Champ élevé"}}},
    {"alarm.stuck", {{"Werte eingefroren", "Readings stuck", "Mesures figées"}}},
    {"alarm.deliveryFailing", {{"Zustellung gestört", "Delivery failing", "Envoi en échec"}}},
    {"alarm.station", {{"Station ausgefallen", "Station down", "Station en panne"}}},
    {"planHeading", {{"Plan: Stationen und Blitze der letzten 30 Minuten", "Plan: stations and the last 30 minutes' flashes",
                      "Plan : stations et éclairs des 30 dernières minutes"}}},
    {"planSummary", {{"Plan mit %1 Stationen, Ringe bei %2 und %3 km. %4", "Plan of %1 stations, rings at %2 and %3 km. %4",
                      "Plan de %1 stations, cercles à %2 et %3 km. %4"}}},
    {"planFlashes", {{"%1 Blitze in 30 min, der nächste %2 km im %3, vor %4 min.",
                      "%1 flashes in 30 min, the nearest %2 km to the %3, %4 min ago.",
                      "%1 éclairs en 30 min, le plus proche à %2 km direction %3, il y a %4 min."}}},
    {"planNoFlashes", {{"Keine Blitze in den letzten 30 Minuten.", "No flashes in the last 30 minutes.",
                        "Aucun éclair ces 30 dernières minutes."}}},
    {"legendStation", {{"Station", "Station", "Station"}}},
    {"legendStations", {{"Blitz (Stationen)", "Flash (stations)", "Éclair (stations)"}}},
    {"legendNetwork", {{"Blitz (Ortungsnetz)", "Flash (network)", "Éclair (réseau)"}}},
    {"legendAge", {{"Alter: ≤10, ≤20, ≤30 min (größer = neuer)", "Age: ≤10, ≤20, ≤30 min (larger = newer)",
                    "Âge : ≤10, ≤20, ≤30 min (plus grand = plus récent)"}}},
    {"chartHeading", {{"Feld der letzten Stunde", "Field over the last hour", "Champ de la dernière heure"}}},
    {"chartSummary", {{"Feld der letzten Stunde in kV/m. %1 %2", "Field over the last hour in kV/m. %1 %2",
                       "Champ de la dernière heure en kV/m. %1 %2"}}},
    {"chartStation", {{"%1: %2 bis %3 kV/m.", "%1: %2 to %3 kV/m.", "%1 : de %2 à %3 kV/m."}}},
    {"chartPeriod", {{"%1 von %2 bis %3.", "%1 from %2 to %3.", "%1 de %2 à %3."}}},
    {"chartNow", {{"jetzt", "now", "maintenant"}}},
    {"chartNoPeriods", {{"Keine Vorwarnung oder Warnung in dieser Stunde.", "No watch or warning in this hour.",
                         "Ni vigilance ni alerte dans cette heure."}}},
    {"updated", {{"Stand %1", "As of %1", "État à %1"}}},
    {"readOnly", {{"Nur lesen: diese Seite ändert nichts an der Anlage.", "Read-only: this page changes nothing at the site.",
                   "Lecture seule : cette page ne modifie rien au site."}}},
    {"unauthorized", {{"Zugang nur mit dem Schlüssel der Anlage.", "Access needs the site's token.",
                       "Accès uniquement avec le jeton du site."}}},
};

const char* kLanguageCodes[LANGUAGE_COUNT] = {"de", "en", "fr"};

void AppendJsonString(std::string& out, std::string_view s)
{
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\u003c"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    out += '"';
}

void AppendHtmlEscaped(std::string& out, std::string_view s)
{
    for (const char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// The alarm kinds the base layer names for the whole program.
constexpr std::string_view kBaseAlarmKinds[] = {"negativeField", "positiveField", "rapidChange", "discharge", "watch",
                                                "warning"};

}  // namespace

const char* PageText(std::string_view key, int lang)
{
    for (const Entry& e : kTexts)
        if (e.key == key) return e.text.Or(lang);
    if (key.starts_with("alarm."))
        if (const LocalText* name = AlarmKindName(key.substr(6))) return name->Or(lang);
    return nullptr;
}

std::string PageTextsJson(int lang)
{
    std::string out = "{";
    for (const Entry& e : kTexts) {
        if (out.size() > 1) out += ',';
        AppendJsonString(out, e.key);
        out += ':';
        AppendJsonString(out, e.text.Or(lang));
    }
    for (const std::string_view kind : kBaseAlarmKinds) {
        out += ',';
        AppendJsonString(out, std::string("alarm.") + std::string(kind));
        AppendJsonString(out.append(":"), PageText(std::string("alarm.") + std::string(kind), lang));
    }
    out += '}';
    return out;
}

std::string FillPage(std::string_view html, int lang)
{
    std::string out;
    out.reserve(html.size() + 8192);
    while (!html.empty()) {
        const std::size_t open = html.find("{{");
        const std::size_t close = open == std::string_view::npos ? open : html.find("}}", open);
        if (close == std::string_view::npos) break;
        out.append(html.substr(0, open));
        const std::string_view key = html.substr(open + 2, close - open - 2);
        if (key == "lang")
            out += kLanguageCodes[lang >= 0 && lang < LANGUAGE_COUNT ? lang : LANGUAGE_ENGLISH];
        else if (key == "texts")
            out += PageTextsJson(lang);
        else if (const char* text = PageText(key, lang))
            AppendHtmlEscaped(out, text);
        else
            out.append(html.substr(open, close + 2 - open));
        html.remove_prefix(close + 2);
    }
    out.append(html);
    return out;
}

}  // namespace quorel::web
