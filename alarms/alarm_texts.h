// The alarms' texts in German (0), English (1) and French (2), and the
// descriptions built from them (the window-title suffix, the banner's lines,
// the notifications, the messages of a check). Any other language number
// counts as English.
#pragma once

#include <QString>

#include "alarms/alarm_config.h"
#include "alarms/alarm_engine.h"

namespace quorel::alarms {

enum class Text {
    DialogTitle,
    GeneralGroup,
    Ok,
    Cancel,
    Acknowledge,
    AcknowledgeDescription,
    BannerName,
    NoAlarm,
    Alarm,          // "ALARM"
    Since,          // "since %1"
    Peak,           // "peak %1"
    Acknowledged,
    NotAcknowledged,
    LinkLost,
    Silence,        // "no reading for %1 s"
    Cleared,        // "Alarm cleared"
    Invalid,        // the marker beside a refused value
    Problems,       // heading of the list of problems
    Range,          // "from %1 to %2"
    SetPointLine,   // "%1: set-point %2"
};

QString Tr(Text text, int language);
QString KindName(AlarmKind kind, int language);  // "High field (negative)"
QString LabelText(ParamLabel label, int language);
QString UnitText(ParamUnit unit);
// "High field (negative): set-point" — the field a key stands for.
QString FieldName(const std::string& key, int language);
// A number as the language writes it ("-2,00" in German and French).
QString FormatNumber(double value, int decimals, int language);
// A whole message naming the field, e.g. "High field (negative): set-point:
// must be negative."; from a file also the key and the default taken.
QString IssueText(const Issue& issue, int language);

// "ALARM: high field (negative), discharge" or empty without an active alarm.
QString WindowTitleSuffix(const AlarmEngine& engine, int language);
// One line per active alarm: name, since (local time), peak, acknowledged.
QString AlarmLine(AlarmKind kind, const AlarmState& state, int language);
// The peak with its unit, as the banner and the notifications show it.
QString PeakText(AlarmKind kind, const AlarmState& state, int language);
// The trend window's label of a set-point line.
QString SetPointLabel(const SetPointLine& line, int language);

}  // namespace quorel::alarms
