#include "alarms/alarm_texts.h"

#include <QDateTime>
#include <QLocale>

namespace quorel::alarms {

namespace {

struct Three {
    const char* de;
    const char* en;
    const char* fr;
};

QString Pick(const Three& t, int language)
{
    switch (language) {
    case 0: return QString::fromUtf8(t.de);
    case 2: return QString::fromUtf8(t.fr);
    default: return QString::fromUtf8(t.en);
    }
}

QLocale LocaleOf(int language)
{
    switch (language) {
    case 0: return QLocale(QLocale::German, QLocale::Germany);
    case 2: return QLocale(QLocale::French, QLocale::France);
    default: return QLocale(QLocale::English, QLocale::UnitedKingdom);
    }
}

int DecimalsOf(const std::string& key)
{
    const NumberParam* param = FindNumberParam(key);
    return param != nullptr ? param->decimals : 2;
}

}  // namespace

QString Tr(Text text, int language)
{
    switch (text) {
    case Text::DialogTitle: return Pick({"Alarme", "Alarms", "Alarmes"}, language);
    case Text::GeneralGroup: return Pick({"Alle Alarme", "All alarms", "Toutes les alarmes"}, language);
    case Text::Ok: return Pick({"OK", "OK", "OK"}, language);
    case Text::Cancel: return Pick({"Abbrechen", "Cancel", "Annuler"}, language);
    case Text::Acknowledge: return Pick({"QUITTIEREN", "ACKNOWLEDGE", "ACQUITTER"}, language);
    case Text::AcknowledgeDescription:
        return Pick({"Quittiert alle aktiven Alarme und beendet den Ton; die Alarme bleiben bestehen.",
                     "Acknowledges every active alarm and ends the sound; the alarms stay until they clear.",
                     "Acquitte toutes les alarmes actives et arrête le son ; les alarmes restent jusqu'à leur fin."},
                    language);
    case Text::BannerName: return Pick({"Alarmzustand", "Alarm state", "État des alarmes"}, language);
    case Text::NoAlarm: return Pick({"Kein Alarm", "No alarm", "Aucune alarme"}, language);
    case Text::Alarm: return Pick({"ALARM", "ALARM", "ALARME"}, language);
    case Text::Since: return Pick({"seit %1", "since %1", "depuis %1"}, language);
    case Text::Peak: return Pick({"Spitze %1", "peak %1", "pic %1"}, language);
    case Text::Acknowledged: return Pick({"quittiert", "acknowledged", "acquittée"}, language);
    case Text::NotAcknowledged: return Pick({"nicht quittiert", "not acknowledged", "non acquittée"}, language);
    case Text::LinkLost: return Pick({"Verbindung verloren", "link lost", "liaison perdue"}, language);
    case Text::Silence: return Pick({"seit %1 s kein Messwert", "no reading for %1 s", "aucune mesure depuis %1 s"},
                                    language);
    case Text::Cleared: return Pick({"Alarm beendet", "Alarm cleared", "Fin d'alarme"}, language);
    case Text::Invalid: return Pick({"ungültig", "invalid", "invalide"}, language);
    case Text::Problems:
        return Pick({"Bitte korrigieren:", "Please correct:", "Veuillez corriger :"}, language);
    case Text::Range: return Pick({"von %1 bis %2", "from %1 to %2", "de %1 à %2"}, language);
    case Text::SetPointLine: return Pick({"%1: Grenzwert %2", "%1: set-point %2", "%1 : seuil %2"}, language);
    }
    return {};
}

QString KindName(AlarmKind kind, int language)
{
    switch (kind) {
    case AlarmKind::NegativeField:
        return Pick({"Hohes Feld (negativ)", "High field (negative)", "Champ élevé (négatif)"}, language);
    case AlarmKind::PositiveField:
        return Pick({"Hohes Feld (positiv)", "High field (positive)", "Champ élevé (positif)"}, language);
    case AlarmKind::RapidChange:
        return Pick({"Schnelle Feldänderung", "Rapid field change", "Variation rapide du champ"}, language);
    case AlarmKind::Discharge: return Pick({"Entladung", "Discharge", "Décharge"}, language);
    case AlarmKind::Station: return Pick({"Station", "Station", "Station"}, language);
    }
    return {};
}

QString LabelText(ParamLabel label, int language)
{
    switch (label) {
    case ParamLabel::Enabled: return Pick({"Eingeschaltet", "Switched on", "Activée"}, language);
    case ParamLabel::Setpoint: return Pick({"Grenzwert", "Set-point", "Seuil"}, language);
    case ParamLabel::Hysteresis: return Pick({"Hysterese", "Hysteresis", "Hystérésis"}, language);
    case ParamLabel::Delay: return Pick({"Verzögerung", "Delay", "Délai"}, language);
    case ParamLabel::ClearTime: return Pick({"Entwarnung nach", "All-clear after", "Fin d'alerte après"}, language);
    case ParamLabel::Change: return Pick({"Änderung um mehr als", "Change by more than", "Variation de plus de"},
                                         language);
    case ParamLabel::Window: return Pick({"innerhalb von", "within", "en moins de"}, language);
    case ParamLabel::Silence: return Pick({"Kein Messwert seit", "No reading for", "Aucune mesure depuis"}, language);
    case ParamLabel::Sound: return Pick({"Ton bis zur Quittierung", "Sound until acknowledged",
                                         "Son jusqu'à l'acquittement"}, language);
    case ParamLabel::DesktopNotifications:
        return Pick({"Desktop-Benachrichtigungen", "Desktop notifications", "Notifications du bureau"}, language);
    }
    return {};
}

QString UnitText(ParamUnit unit)
{
    switch (unit) {
    case ParamUnit::KvPerM: return QStringLiteral("kV/m");
    case ParamUnit::Seconds: return QStringLiteral("s");
    case ParamUnit::None:
    case ParamUnit::Discharge: break;
    }
    return {};
}

QString FieldName(const std::string& key, int language)
{
    for (const NumberParam& param : NumberParams()) {
        if (key == param.key) return KindName(*param.kind, language) + QStringLiteral(": ") + LabelText(param.label, language);
    }
    for (const SwitchParam& param : SwitchParams()) {
        if (key != param.key) continue;
        const QString label = LabelText(param.label, language);
        return param.kind ? KindName(*param.kind, language) + QStringLiteral(": ") + label : label;
    }
    return QString::fromStdString(key);
}

QString FormatNumber(double value, int decimals, int language)
{
    QLocale locale = LocaleOf(language);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

QString IssueText(const Issue& issue, int language)
{
    const int decimals = DecimalsOf(issue.key);
    const QString limit = FormatNumber(issue.limit, decimals, language);
    QString problem;
    switch (issue.kind) {
    case IssueKind::NotANumber:
        problem = Pick({"keine gültige Zahl", "not a valid number", "nombre invalide"}, language);
        break;
    case IssueKind::NotASwitch:
        problem = Pick({"muss true oder false sein", "must be true or false", "doit être true ou false"}, language);
        break;
    case IssueKind::MustBeNegative:
        problem = Pick({"muss negativ sein (unter 0)", "must be negative (below 0)", "doit être négatif (sous 0)"},
                       language);
        break;
    case IssueKind::MustBePositive:
        problem = Pick({"muss größer als 0 sein", "must be greater than 0", "doit être supérieur à 0"}, language);
        break;
    case IssueKind::MustNotBeNegative:
        problem = Pick({"darf nicht negativ sein", "must not be negative", "ne doit pas être négatif"}, language);
        break;
    case IssueKind::TooSmall:
        problem = Pick({"muss mindestens %1 sein", "must be at least %1", "doit valoir au moins %1"}, language).arg(limit);
        break;
    case IssueKind::TooLarge:
        problem = Pick({"darf höchstens %1 sein", "must be at most %1", "doit valoir au plus %1"}, language).arg(limit);
        break;
    case IssueKind::HysteresisTooLarge:
        problem = Pick({"muss kleiner als der Betrag des Grenzwerts (%1) sein, sonst endet der Alarm nie",
                        "must be smaller than the set-point's size (%1), or the alarm never clears",
                        "doit être inférieure à la valeur absolue du seuil (%1), sinon l'alarme ne finit jamais"},
                       language).arg(limit);
        break;
    }
    QString message = FieldName(issue.key, language) + QStringLiteral(": ") + problem + QLatin1Char('.');
    if (issue.defaultUsed) {
        const QString setting = QStringLiteral("[Alarms] ") + QString::fromStdString(issue.key);
        const QString given = QString::fromStdString(issue.text);
        QString taken;
        if (const NumberParam* param = FindNumberParam(issue.key)) {
            taken = FormatNumber(issue.defaultValue, param->decimals, language);
        } else {
            taken = issue.defaultValue != 0 ? QStringLiteral("true") : QStringLiteral("false");
        }
        message += QLatin1Char(' ') + Pick({"Einstellung %1 = \"%2\": Vorgabe %3 verwendet.",
                                            "Setting %1 = \"%2\": the default %3 is used.",
                                            "Réglage %1 = « %2 » : valeur par défaut %3 utilisée."},
                                           language)
                                          .arg(setting, given, taken);
    }
    return message;
}

QString WindowTitleSuffix(const AlarmEngine& engine, int language)
{
    const std::vector<AlarmKind> kinds = engine.activeKinds();
    if (kinds.empty()) return {};
    QStringList names;
    for (AlarmKind kind : kinds) {
        QString name = KindName(kind, language);
        // A noun stays capitalised in German.
        if (language != 0 && !name.isEmpty()) name[0] = name[0].toLower();
        names << name;
    }
    return Tr(Text::Alarm, language) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
}

QString PeakText(AlarmKind kind, const AlarmState& state, int language)
{
    switch (kind) {
    case AlarmKind::NegativeField:
    case AlarmKind::PositiveField:
    case AlarmKind::RapidChange:
        return Tr(Text::Peak, language).arg(FormatNumber(state.peak, 2, language) + QStringLiteral(" kV/m"));
    case AlarmKind::Discharge:
        return Tr(Text::Peak, language).arg(FormatNumber(state.peak, 1, language));
    case AlarmKind::Station:
        if (state.linkLost) return Tr(Text::LinkLost, language);
        return Tr(Text::Silence, language).arg(FormatNumber(state.peak, 0, language));
    }
    return {};
}

QString AlarmLine(AlarmKind kind, const AlarmState& state, int language)
{
    const QString since = QDateTime::fromMSecsSinceEpoch(state.sinceUtcMs).toString(QStringLiteral("HH:mm:ss"));
    return KindName(kind, language) + QStringLiteral(" — ") + Tr(Text::Since, language).arg(since) +
           QStringLiteral(" — ") + PeakText(kind, state, language) + QStringLiteral(" — ") +
           Tr(state.acknowledged ? Text::Acknowledged : Text::NotAcknowledged, language);
}

QString SetPointLabel(const SetPointLine& line, int language)
{
    const int decimals = line.kind == AlarmKind::Discharge ? 1 : 2;
    QString value = FormatNumber(line.value, decimals, language);
    if (line.kind != AlarmKind::Discharge) value += QStringLiteral(" kV/m");
    return Tr(Text::SetPointLine, language).arg(KindName(line.kind, language), value);
}

}  // namespace quorel::alarms
