// The site console's texts in the program's three languages.
#pragma once

#include <string>

#include "base/text.h"
#include "console/site.h"
#include "console/site_level.h"

namespace quorel::console::text {

inline const LocalText windowTitle{{"Stationen", "Stations", "Stations"}};
inline const LocalText tableName{{"Stationen der Anlage", "Stations of the site", "Stations du site"}};
inline const LocalText tableDescription{
    {"Eine Zeile je Station; Stationen im Alarm zuerst, dann nach Name",
     "One row per station; stations in alarm first, then by name",
     "Une ligne par station ; les stations en alarme d'abord, puis par nom"}};
inline const LocalText columnStation{{"Station", "Station", "Station"}};
inline const LocalText columnStatus{{"Zustand", "Status", "État"}};
inline const LocalText columnLink{{"Instrument", "Instrument", "Instrument"}};
inline const LocalText columnNegative{{"Negatives Feld", "Negative field", "Champ négatif"}};
inline const LocalText columnPositive{{"Positives Feld", "Positive field", "Champ positif"}};
inline const LocalText columnDischarge{{"Entladung", "Discharge", "Décharge"}};
inline const LocalText columnAlarms{{"Alarme", "Alarms", "Alarmes"}};
inline const LocalText columnHeard{{"Zuletzt gehört", "Last heard", "Dernier message"}};

inline const LocalText statusOnline{{"online", "online", "en ligne"}};
inline const LocalText statusOffline{{"offline", "offline", "hors ligne"}};
inline const LocalText statusLastWill{{"offline (letzter Wille)", "offline (last will)", "hors ligne (dernière volonté)"}};
inline const LocalText statusNever{{"nie gehört", "never heard", "jamais entendue"}};
inline const LocalText linkConnected{{"verbunden", "connected", "connecté"}};
inline const LocalText linkClosed{{"geschlossen", "closed", "fermé"}};
inline const LocalText linkLost{{"Verbindung verloren", "link lost", "liaison perdue"}};
inline const LocalText columnWarning{{"Gewitterwarnung", "Lightning warning", "Alerte orage"}};
// %1 level, %2 cause
inline const LocalText siteLevel{{"Anlage: %1", "Site: %1", "Site : %1"}};
inline const LocalText siteLevelCause{{"Anlage: %1 (%2)", "Site: %1 (%2)", "Site : %1 (%2)"}};
// %1 count
inline const LocalText flashesInTenMinutes{{"%1 Blitze in 10 min", "%1 flashes in 10 min", "%1 éclairs en 10 min"}};
inline const LocalText oneFlashInTenMinutes{{"1 Blitz in 10 min", "1 flash in 10 min", "1 éclair en 10 min"}};
inline const LocalText stationsInAlarmCause{{"Stationen im Alarm", "stations in alarm", "stations en alarme"}};
// The level holds while no station is online and reading.
inline const LocalText siteBlind{{"keine Messwerte, Stufe gehalten", "no readings, level held",
                                  "aucune mesure, niveau maintenu"}};
// %1 minutes
inline const LocalText siteClearsIn{{"Entwarnung in %1 min", "all-clear in %1 min", "fin d'alerte dans %1 min"}};
inline const LocalText networkFlashes{{"Blitze im Messnetz", "flashes seen by the network", "éclairs vus par le réseau"}};
// %1 direction (from the tables below), %2 minutes
inline const LocalText stormApproachingArrival{{"Gewitter nähert sich aus %1, Ankunft in etwa %2 min",
                                               "storm approaching from the %1, arrival in about %2 min",
                                               "orage en approche %1, arrivée dans environ %2 min"}};
inline const LocalText stormApproaching{{"Gewitter nähert sich aus %1", "storm approaching from the %1",
                                        "orage en approche %1"}};
inline const LocalText stormPassing{{"Gewitter im %1, zieht vorbei", "storm to the %1, passing by",
                                    "orage %1, passe à côté"}};
inline const LocalText stormReceding{{"Gewitter im %1, zieht ab", "storm to the %1, moving away",
                                     "orage %1, s'éloigne"}};
inline const LocalText stormStationary{{"Gewitter im %1, ortsfest", "storm to the %1, not moving",
                                       "orage %1, immobile"}};
inline const LocalText stormSeen{{"Gewitter im %1", "storm to the %1", "orage %1"}};
inline const LocalText stormOverhead{{"Gewitter über der Anlage", "storm over the site", "orage sur le site"}};
// %1 kilometres
inline const LocalText stormDistance{{"%1 km entfernt", "%1 km away", "à %1 km"}};
inline const LocalText unknown{{"—", "—", "—"}};
inline const LocalText noReading{{"kein Messwert", "no reading", "pas de mesure"}};
// %1 value, %2 age
inline const LocalText valueAge{{"%1 (vor %2)", "%1 (%2 ago)", "%1 (il y a %2)"}};
inline const LocalText staleValue{{"veraltet: %1 (vor %2)", "stale: %1 (%2 ago)", "périmée : %1 (il y a %2)"}};
inline const LocalText secondsAgo{{"%1 s", "%1 s", "%1 s"}};
inline const LocalText minutesAgo{{"%1 min", "%1 min", "%1 min"}};
inline const LocalText hoursAgo{{"%1 h", "%1 h", "%1 h"}};
inline const LocalText noAlarm{{"kein Alarm", "no alarm", "aucune alarme"}};
inline const LocalText stationAlarmOffline{{"Station offline", "station offline", "station hors ligne"}};
// A station whose notifications (ntfy, webhooks) fail to arrive.
inline const LocalText deliveryFailing{{"Benachrichtigungen scheitern", "notifications failing",
                                       "notifications en échec"}};
// A station's own station alarm by its cause: %1 the alarm's name.
inline const LocalText reasonLinkLost{{"%1 (Verbindung verloren)", "%1 (link lost)", "%1 (liaison perdue)"}};
inline const LocalText reasonSilent{{"%1 (keine Messwerte)", "%1 (no readings)", "%1 (aucune mesure)"}};
inline const LocalText reasonStuck{{"%1 (Messwerte hängen)", "%1 (readings stuck)", "%1 (mesures figées)"}};
inline const LocalText stationAlarmLink{{"Instrument getrennt", "instrument link lost", "liaison de l'instrument perdue"}};

inline const LocalText siteWarning{{"Anlagenwarnung", "Site warning", "Alerte du site"}};
// %1 stations
inline const LocalText siteWarningDetail{{"%1 Stationen mit hohem Feld, Entladung oder Gewitterwarnung",
                                          "%1 stations with high field, discharge or lightning warning",
                                          "%1 stations avec champ élevé, décharge ou alerte orage"}};
inline const LocalText stationAlarm{{"Stationsalarm", "Station alarm", "Alarme de station"}};
inline const LocalText siteAlarmPrefix{{"Anlage", "Site", "Site"}};
inline const LocalText siteAlarmStarted{{"Alarm der Anlage: %1", "Site alarm: %1", "Alarme du site : %1"}};
inline const LocalText siteAlarmCleared{{"Alarm der Anlage beendet: %1", "Site alarm cleared: %1",
                                         "Alarme du site terminée : %1"}};
inline const LocalText siteAlarmStripName{{"Alarme der Anlage", "Site alarms", "Alarmes du site"}};
inline const LocalText acknowledged{{"quittiert", "acknowledged", "acquittée"}};

inline const LocalText clientOff{{"Konsole: aus", "Console: off", "Console : désactivée"}};
inline const LocalText clientConnecting{{"Konsole: verbinde…", "Console: connecting…", "Console : connexion…"}};
inline const LocalText clientConnected{{"Konsole: verbunden", "Console: connected", "Console : connectée"}};
inline const LocalText clientDisconnected{{"Konsole: Verbindung verloren, neuer Versuch", "Console: connection lost, retrying",
                                           "Console : connexion perdue, nouvel essai"}};
inline const LocalText clientError{{"Konsole: Broker-Einstellungen unbrauchbar", "Console: broker settings unusable",
                                    "Console : réglages du broker inutilisables"}};
// %1 count
inline const LocalText refusedCount{{"%1 Nachrichten verworfen", "%1 messages ignored", "%1 messages ignorés"}};
inline const LocalText noBroker{{"Kein Broker in den MQTT-Einstellungen", "No broker in the MQTT settings",
                                 "Aucun broker dans les réglages MQTT"}};

inline const LocalText planName{{"Lageplan", "Site plan", "Plan du site"}};
inline const LocalText planDescription{
    {"Stationen an ihren Positionen, Feldkarte zwischen ihnen", "Stations at their positions, field map between them",
     "Stations à leurs positions, carte du champ entre elles"}};
inline const LocalText metres{{"Meter", "metres", "mètres"}};
inline const LocalText fieldScale{{"Feld (kV/m)", "Field (kV/m)", "Champ (kV/m)"}};

inline const LocalText dialogTitle{{"Konsole", "Console", "Console"}};
inline const LocalText enabledLabel{{"Auch bei geschlossenem Fenster abonnieren", "Subscribe while the window is closed too",
                                     "S'abonner aussi fenêtre fermée"}};
inline const LocalText prefixLabel{{"Themenpräfix", "Topic prefix", "Préfixe des sujets"}};
inline const LocalText siteWarningLabel{{"Alarme der Anlage an", "Site alarms on", "Alarmes du site activées"}};
inline const LocalText stationsLabel{{"Stationen für die Anlagenwarnung", "Stations for the site warning",
                                      "Stations pour l'alerte du site"}};
inline const LocalText staleLabel{{"Veraltet nach Intervallen", "Stale after intervals", "Périmé après intervalles"}};
inline const LocalText badPrefix{{"Präfix unbrauchbar (keine + # $, keine leere Ebene)",
                                  "Prefix unusable (no + # $, no empty level)",
                                  "Préfixe inutilisable (ni + # $, ni niveau vide)"}};

std::string StatusText(StationStatus status, int lang);
std::string LinkText(InstrumentLink link, int lang);
std::string AgeText(std::int64_t ns, int lang);
// "Site warning: 3 stations with high field, discharge or lightning warning", "Station alarm north: station offline".
std::string SiteAlarmText(const SiteAlarmEvent& event, int lang);
// The site's lightning warning level with its cause: "Site: Warning (north:
// near flashes), 12 flashes in 10 min".
std::string SiteLevelText(const SiteLevel& level, int flashes10min, int lang);
// The same for the level kept over time: with its countdown and, while no
// station reads, that it holds.
std::string SiteLevelText(const SiteLevelState& level, int flashes10min, int lang);
// The storm's bearing and motion: "storm approaching from the west, arrival
// in about 15 min"; empty while the network has placed no flash.
std::string StormText(const StormEstimate& storm, int lang);
// A station's warning for its row: "Watch, 3 flashes" or empty at level 0.
std::string StationWarningText(const Station& station, int lang);

}  // namespace quorel::console::text
