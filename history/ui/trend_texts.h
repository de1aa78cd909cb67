// The trend window's texts and number formats, shared by its parts.
#pragma once

#include "base/text.h"
#include "history/decimate.h"
#include "history/trend_data.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorel::history::trend {

inline constexpr LocalText kTitle = {"Verlauf", "Trend", "Tendance"};
inline constexpr LocalText kPlotName = {"Verlaufsdiagramm", "Trend plot", "Graphique de tendance"};
inline constexpr LocalText kPlotHelp = {
    "Pfeil links/rechts verschiebt, Plus/Minus zoomt, Ende kehrt zur Live-Anzeige zurück. Mit der Maus ziehen oder das "
    "Mausrad drehen.",
    "Left/right arrows pan, plus/minus zoom, End returns to live. Drag or turn the mouse wheel.",
    "Flèches gauche/droite pour déplacer, plus/moins pour zoomer, Fin pour revenir au direct. Glisser ou tourner la "
    "molette."};
inline constexpr LocalText kInstrument = {"Gerät:", "Instrument:", "Appareil :"};
inline constexpr LocalText kPresets[5] = {{"1 min", "1 min", "1 min"},
                           {"10 min", "10 min", "10 min"},
                           {"1 h", "1 h", "1 h"},
                           {"24 h", "24 h", "24 h"},
                           {"7 Tage", "7 days", "7 jours"}};
inline constexpr LocalText kPresetName = {"Die letzten %1 anzeigen", "Show the last %1", "Afficher les dernières %1"};
inline constexpr LocalText kLive = {"Live", "Live", "Direct"};
inline constexpr LocalText kLiveHelp = {"Zur Live-Anzeige zurückkehren", "Return to the live end", "Revenir à l'affichage en direct"};
inline constexpr LocalText kModeLive = {"Live", "Live", "En direct"};
inline constexpr LocalText kModePaused = {"Angehalten", "Paused", "En pause"};
inline constexpr LocalText kFrom = {"Von:", "From:", "Du :"};
inline constexpr LocalText kTo = {"Bis:", "To:", "Au :"};
inline constexpr LocalText kShow = {"Anzeigen", "Show", "Afficher"};
inline constexpr LocalText kShowHelp = {"Den gewählten Zeitraum anzeigen", "Show the chosen period", "Afficher la période choisie"};
inline constexpr LocalText kClimate = {"Temperatur und Feuchte", "Temperature and humidity", "Température et humidité"};
inline constexpr LocalText kCsv = {"CSV exportieren …", "Export CSV …", "Exporter en CSV …"};
inline constexpr LocalText kCsvHelp = {"Die Messwerte des angezeigten Zeitraums als CSV-Datei speichern",
                        "Save the readings of the shown range as a CSV file",
                        "Enregistrer les mesures de la période affichée dans un fichier CSV"};
inline constexpr LocalText kPng = {"Bild exportieren …", "Export PNG …", "Exporter l'image …"};
inline constexpr LocalText kPngHelp = {"Das Diagramm als PNG-Bild speichern", "Save the plot as a PNG picture",
                        "Enregistrer le graphique en image PNG"};
inline constexpr LocalText kCursorName = {"Werte unter dem Zeiger", "Values under the pointer", "Valeurs sous le pointeur"};
inline constexpr LocalText kSummaryName = {"Zusammenfassung des angezeigten Zeitraums", "Summary of the shown range",
                            "Résumé de la période affichée"};
inline constexpr LocalText kStatusName = {"Exportstatus", "Export status", "État de l'exportation"};
inline constexpr LocalText kCurveNames[kCurveCount] = {{"Negatives Feld", "Negative field", "Champ négatif"},
                                        {"Positives Feld", "Positive field", "Champ positif"},
                                        {"Entladung", "Discharge", "Décharge"},
                                        {"Temperatur", "Temperature", "Température"},
                                        {"Luftfeuchte", "Humidity", "Humidité"}};
inline constexpr const char* kUnits[kCurveCount] = {" kV/m", " kV/m", "", " °C", " %"};
inline constexpr LocalText kFieldAxis = {"Feld (kV/m), Entladung", "Field (kV/m), discharge", "Champ (kV/m), décharge"};
inline constexpr LocalText kClimateAxis = {"Temperatur (°C), Feuchte (%)", "Temperature (°C), humidity (%)",
                            "Température (°C), humidité (%)"};
inline constexpr LocalText kSummaryLine = {"%1: aktuell %2, Minimum %3, Maximum %4", "%1: now %2, lowest %3, highest %4",
                            "%1 : actuel %2, minimum %3, maximum %4"};
inline constexpr LocalText kNoValue = {"%1: kein Wert", "%1: no value", "%1 : aucune valeur"};
inline constexpr LocalText kFlashMarks = {"Blitze", "Flashes", "Éclairs"};
inline constexpr LocalText kFlashCount = {"%1 Blitze im Bereich", "%1 flashes in the range", "%1 éclairs dans la plage"};
inline constexpr LocalText kCursorNone = {"Zeiger über das Diagramm bewegen, um Werte zu sehen.",
                           "Move the pointer over the plot to see values.",
                           "Déplacez le pointeur sur le graphique pour voir les valeurs."};
inline constexpr LocalText kExportDone = {"Gespeichert: %1", "Saved: %1", "Enregistré : %1"};
inline constexpr LocalText kExportCancelled = {"Export abgebrochen; keine Datei angelegt.", "Export cancelled; no file was created.",
                                "Exportation annulée ; aucun fichier créé."};
inline constexpr LocalText kNoInstrument = {"(kein Gerät)", "(no instrument)", "(aucun appareil)"};
inline constexpr LocalText kCsvFilter = {"CSV-Dateien (*.csv)", "CSV files (*.csv)", "Fichiers CSV (*.csv)"};
inline constexpr LocalText kPngFilter = {"PNG-Bilder (*.png)", "PNG pictures (*.png)", "Images PNG (*.png)"};

QLocale LocaleOf(int lang);
// A value to two decimals (three below 0.1), in the language's format.
QString Number(double v, int lang);
QString LocalTime(std::int64_t utcMs, int lang);
// The value of `s` at or just before `t` (seconds); none in a gap.
std::optional<double> ValueAt(const Series& s, double t);

}  // namespace quorel::history::trend
