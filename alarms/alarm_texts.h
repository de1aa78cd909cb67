// The alarms' texts in German (0), English (1) and French (2) as LocalText
// tables, and the descriptions built from them (the window-title suffix, the
// banner's lines, the notifications, the messages of a check). Any other
// lang number counts as English. Windows turn them into QString.
#pragma once

#include <string>

#include "alarms/alarm_config.h"
#include "alarms/alarm_engine.h"
#include "base/text.h"

namespace quorel::alarms {

// The fixed texts of the windows.
namespace texts {
inline constexpr LocalText DialogTitle{{"Alarme", "Alarms", "Alarmes"}};
inline constexpr LocalText GeneralGroup{{"Alle Alarme", "All alarms", "Toutes les alarmes"}};
inline constexpr LocalText Ok{{"OK", "OK", "OK"}};
inline constexpr LocalText Cancel{{"Abbrechen", "Cancel", "Annuler"}};
inline constexpr LocalText Acknowledge{{"QUITTIEREN", "ACKNOWLEDGE", "ACQUITTER"}};
inline constexpr LocalText AcknowledgeDescription{
    {"Quittiert alle aktiven Alarme und beendet den Ton; die Alarme bleiben bestehen.",
     "Acknowledges every active alarm and ends the sound; the alarms stay until they clear.",
     "Acquitte toutes les alarmes actives et arrête le son ; les alarmes restent jusqu'à leur fin."}};
inline constexpr LocalText BannerName{{"Alarmzustand", "Alarm state", "État des alarmes"}};
inline constexpr LocalText NoAlarm{{"Kein Alarm", "No alarm", "Aucune alarme"}};
// While alarms of others (the site's) are shown beside the banner.
inline constexpr LocalText NoInstrumentAlarm{
    {"Kein Alarm des Messgeräts", "No alarm of the instrument", "Aucune alarme de l'instrument"}};
inline constexpr LocalText Alarm{{"Alarm", "Alarm", "Alarme"}};
inline constexpr LocalText Since{{"seit %1", "since %1", "depuis %1"}};
inline constexpr LocalText Peak{{"Spitze %1", "peak %1", "pic %1"}};
inline constexpr LocalText Acknowledged{{"quittiert", "acknowledged", "acquittée"}};
inline constexpr LocalText NotAcknowledged{{"nicht quittiert", "not acknowledged", "non acquittée"}};
inline constexpr LocalText LinkLost{{"Verbindung verloren", "link lost", "liaison perdue"}};
inline constexpr LocalText NoReadings{{"keine Messwerte", "no readings", "aucune mesure"}};
inline constexpr LocalText Stuck{{"Messwerte hängen", "readings stuck", "mesures figées"}};
inline constexpr LocalText Silence{{"seit %1 s kein Messwert", "no reading for %1 s", "aucune mesure depuis %1 s"}};
inline constexpr LocalText Invalid{{"ungültig", "invalid", "invalide"}};  // beside a refused value
inline constexpr LocalText Problems{{"Bitte korrigieren:", "Please correct:", "Veuillez corriger :"}};
inline constexpr LocalText Range{{"von %1 bis %2", "from %1 to %2", "de %1 à %2"}};
inline constexpr LocalText SetPointLine{{"%1: Grenzwert %2", "%1: set-point %2", "%1 : seuil %2"}};
}  // namespace texts

std::string KindName(AlarmKind kind, int lang);  // "High field (negative)"
// "link lost", "no readings", "readings stuck"
std::string StationReasonText(StationReason reason, int lang);
// The name with the station alarm's cause: "Station (readings stuck)".
std::string NameWithReason(AlarmKind kind, const std::string& reasonKey, int lang);
std::string LabelText(ParamLabel label, int lang);
std::string UnitText(ParamUnit unit);
// "High field (negative): set-point" — the field a key stands for.
std::string FieldName(const std::string& key, int lang);
// A number as the lang writes it ("-2,00" in German and French).
std::string FormatNumber(double value, int decimals, int lang);
// What is wrong with the value: "must be at most 3.99".
std::string ProblemText(const Issue& issue, int lang);
// A whole message naming the field, e.g. "High field (negative): set-point:
// must be negative."; from a file also the key and the default taken.
std::string IssueText(const Issue& issue, int lang);

// "Alarm: high field (negative), discharge" or empty without an active alarm.
std::string WindowTitleSuffix(const AlarmEngine& engine, int lang);
std::string WindowTitleSuffix(const std::vector<AlarmKind>& kinds, int lang);
// One line per active alarm: name, since (local time), peak, acknowledged.
std::string AlarmLine(AlarmKind kind, const AlarmState& state, int lang);
// The peak with its unit, as the banner shows it.
std::string PeakText(AlarmKind kind, const AlarmState& state, int lang);

// A desktop notification's title and text.
struct Notice {
    std::string summary;
    std::string body;
};
// The start of an alarm: what happens and since when; the station says
// whether the link was lost or the readings stopped.
Notice StartNotice(AlarmKind kind, const AlarmEvent& event, StationReason reason, int lang);
// Its end: the peak and the span from start to end.
Notice EndNotice(AlarmKind kind, const AlarmEvent& event, StationReason reason, int lang);

// The trend window's label of a set-point line.
std::string SetPointLabel(const SetPointLine& line, int lang);

}  // namespace quorel::alarms
