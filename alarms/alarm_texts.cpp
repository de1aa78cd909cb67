#include "alarms/alarm_texts.h"

#include "alarms/alarm_config.h"
#include "base/alarm_kind_names.h"
#include "base/text.h"

#include <QDateTime>
#include <QLocale>

#include <cctype>

namespace quorel::alarms {

namespace {

std::string Pick(const LocalText& text, int lang)
{
    return text.Or(lang);
}

QLocale LocaleOf(int lang)
{
    switch (lang) {
    case 0: return QLocale(QLocale::German, QLocale::Germany);
    case 2: return QLocale(QLocale::French, QLocale::France);
    default: return QLocale(QLocale::English, QLocale::UnitedKingdom);
    }
}

// The notifications, per kind of alarm; the station's silence, its lost
// link (index NOTICE_LINK_LOST) and its stuck readings (NOTICE_STUCK) apart. Start: %1 the value, %2 since when;
// end: %1 the peak, %2 start, %3 end.
constexpr int NOTICE_LINK_LOST = ALARM_KIND_COUNT;
constexpr int NOTICE_STUCK = ALARM_KIND_COUNT + 1;
constexpr LocalText startSummary[ALARM_KIND_COUNT + 2] = {
    {{"Quorel: Hohes negatives Feld", "Quorel: High negative field", "Quorel : champ négatif élevé"}},
    {{"Quorel: Hohes positives Feld", "Quorel: High positive field", "Quorel : champ positif élevé"}},
    {{"Quorel: Schnelle Feldänderung", "Quorel: Rapid field change", "Quorel : variation rapide du champ"}},
    {{"Quorel: Entladung", "Quorel: Discharge", "Quorel : décharge"}},
    {{"Quorel: Keine Messwerte", "Quorel: No readings", "Quorel : aucune mesure"}},
    {{"Quorel: Verbindung zum Gerät verloren", "Quorel: Link to the instrument lost",
      "Quorel : liaison avec l'instrument perdue"}},
    {{"Quorel: Messwerte hängen", "Quorel: Readings stuck", "Quorel : mesures figées"}},
};
constexpr LocalText startBody[ALARM_KIND_COUNT + 2] = {
    {{"%1 kV/m seit %2", "%1 kV/m since %2", "%1 kV/m depuis %2"}},
    {{"%1 kV/m seit %2", "%1 kV/m since %2", "%1 kV/m depuis %2"}},
    {{"Änderung um %1 kV/m seit %2", "change of %1 kV/m since %2", "variation de %1 kV/m depuis %2"}},
    {{"Entladungswert %1 seit %2", "discharge value %1 since %2", "valeur de décharge %1 depuis %2"}},
    {{"%1 s ohne Messwert, seit %2", "%1 s without a reading, since %2", "%1 s sans mesure, depuis %2"}},
    {{"seit %2", "since %2", "depuis %2"}},
    {{"Feld unverändert seit %2", "field unchanged since %2", "champ inchangé depuis %2"}},
};
constexpr LocalText endSummary[ALARM_KIND_COUNT + 2] = {
    {{"Quorel: Hohes negatives Feld beendet", "Quorel: High negative field over",
      "Quorel : fin du champ négatif élevé"}},
    {{"Quorel: Hohes positives Feld beendet", "Quorel: High positive field over",
      "Quorel : fin du champ positif élevé"}},
    {{"Quorel: Schnelle Feldänderung beendet", "Quorel: Rapid field change over",
      "Quorel : fin de la variation rapide du champ"}},
    {{"Quorel: Entladungsalarm beendet", "Quorel: Discharge alarm over", "Quorel : fin de l'alarme de décharge"}},
    {{"Quorel: Wieder Messwerte oder Gerät geschlossen", "Quorel: Readings again or instrument closed",
      "Quorel : mesures rétablies ou instrument fermé"}},
    {{"Quorel: Verbindung wieder da oder Gerät geschlossen", "Quorel: Link back or instrument closed",
      "Quorel : liaison rétablie ou instrument fermé"}},
    {{"Quorel: Messwerte ändern sich wieder", "Quorel: Readings change again", "Quorel : les mesures varient de nouveau"}},
};
constexpr LocalText endBody[ALARM_KIND_COUNT + 2] = {
    {{"Spitze %1 kV/m, von %2 bis %3", "peak %1 kV/m, from %2 to %3", "pic %1 kV/m, de %2 à %3"}},
    {{"Spitze %1 kV/m, von %2 bis %3", "peak %1 kV/m, from %2 to %3", "pic %1 kV/m, de %2 à %3"}},
    {{"größte Änderung %1 kV/m, von %2 bis %3", "largest change %1 kV/m, from %2 to %3",
      "plus forte variation %1 kV/m, de %2 à %3"}},
    {{"höchster Wert %1, von %2 bis %3", "highest value %1, from %2 to %3", "valeur maximale %1, de %2 à %3"}},
    {{"bis zu %1 s ohne Messwert, von %2 bis %3", "up to %1 s without a reading, from %2 to %3",
      "jusqu'à %1 s sans mesure, de %2 à %3"}},
    {{"Verbindung verloren von %2 bis %3", "link lost from %2 to %3", "liaison perdue de %2 à %3"}},
    {{"Messwerte hingen von %2 bis %3", "readings stuck from %2 to %3", "mesures figées de %2 à %3"}},
};

int NoticeIndex(AlarmKind kind, StationReason reason)
{
    if (kind != AlarmKind::Station || reason == StationReason::Silent) return KindIndex(kind);
    return reason == StationReason::LinkLost ? NOTICE_LINK_LOST : NOTICE_STUCK;
}

int PeakDecimals(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::Discharge: return 1;
    case AlarmKind::Station: return 0;
    default: return 2;
    }
}

std::string Clock(std::int64_t utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("HH:mm:ss")).toStdString();
}

std::string WithInstrument(std::string body, const AlarmEvent& event)
{
    if (!event.instrument.empty()) body += " \u2014 " + event.instrument;
    return body;
}

const LocalText settingUsed{{"Einstellung %1 = \"%2\": Vorgabe %3 verwendet.",
                             "Setting %1 = \"%2\": the default %3 is used.",
                             "Réglage %1 = « %2 » : valeur par défaut %3 utilisée."}};

int DecimalsOf(const std::string& key)
{
    const NumberParam* param = FindNumberParam(key);
    return param != nullptr ? param->decimals : 2;
}

}  // namespace

std::string KindName(AlarmKind kind, int lang)
{
    const LocalText* name = AlarmKindName(KindKey(kind));
    return name != nullptr ? name->Or(lang) : std::string();
}

std::string StationReasonText(StationReason reason, int lang)
{
    switch (reason) {
    case StationReason::LinkLost: return texts::LinkLost.Or(lang);
    case StationReason::Stuck: return texts::Stuck.Or(lang);
    case StationReason::Silent: break;
    }
    return texts::NoReadings.Or(lang);
}

std::string NameWithReason(AlarmKind kind, const std::string& reasonKey, int lang)
{
    if (kind != AlarmKind::Station) return KindName(kind, lang);
    StationReason reason = StationReason::Silent;
    for (StationReason r : {StationReason::LinkLost, StationReason::Stuck})
        if (reasonKey == StationReasonKey(r)) reason = r;
    return KindName(kind, lang) + " (" + StationReasonText(reason, lang) + ")";
}

std::string LabelText(ParamLabel label, int lang)
{
    switch (label) {
    case ParamLabel::Enabled: return Pick({{"Eingeschaltet", "Switched on", "Activée"}}, lang);
    case ParamLabel::Setpoint: return Pick({{"Grenzwert", "Set-point", "Seuil"}}, lang);
    case ParamLabel::Hysteresis: return Pick({{"Hysterese", "Hysteresis", "Hystérésis"}}, lang);
    case ParamLabel::Delay: return Pick({{"Verzögerung", "Delay", "Délai"}}, lang);
    case ParamLabel::ClearTime: return Pick({{"Entwarnung nach", "All-clear after", "Fin d'alerte après"}}, lang);
    case ParamLabel::Change: return Pick({{"Änderung um mehr als", "Change by more than", "Variation de plus de"}},
                                         lang);
    case ParamLabel::Window: return Pick({{"innerhalb von", "within", "en moins de"}}, lang);
    case ParamLabel::Silence: return Pick({{"Kein Messwert seit", "No reading for", "Aucune mesure depuis"}}, lang);
    case ParamLabel::Stuck:
        return Pick({{"Messwerte unverändert seit", "Readings unchanged for", "Mesures inchangées depuis"}}, lang);
    case ParamLabel::Sound: return Pick({{"Ton bis zur Quittierung", "Sound until acknowledged",
                                         "Son jusqu'à l'acquittement"}}, lang);
    case ParamLabel::DesktopNotifications:
        return Pick({{"Desktop-Benachrichtigungen", "Desktop notifications", "Notifications du bureau"}}, lang);
    }
    return {};
}

std::string UnitText(ParamUnit unit)
{
    switch (unit) {
    case ParamUnit::KvPerM: return "kV/m";
    case ParamUnit::Seconds: return "s";
    case ParamUnit::Minutes: return "min";
    case ParamUnit::None:
    case ParamUnit::Discharge: break;
    }
    return {};
}

std::string FieldName(const std::string& key, int lang)
{
    for (const NumberParam& param : NumberParams()) {
        if (key == param.key) return KindName(*param.kind, lang) + ": " + LabelText(param.label, lang);
    }
    for (const SwitchParam& param : SwitchParams()) {
        if (key != param.key) continue;
        const std::string label = LabelText(param.label, lang);
        return param.kind ? KindName(*param.kind, lang) + ": " + label : label;
    }
    return key;
}

std::string FormatNumber(double value, int decimals, int lang)
{
    QLocale locale = LocaleOf(lang);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals).toStdString();
}

std::string ProblemText(const Issue& issue, int lang)
{
    const int decimals = DecimalsOf(issue.key);
    const std::string limit = FormatNumber(issue.limit, decimals, lang);
    std::string problem;
    switch (issue.kind) {
    case IssueKind::NotANumber:
        problem = Pick({{"keine gültige Zahl", "not a valid number", "nombre invalide"}}, lang);
        break;
    case IssueKind::NotASwitch:
        problem = Pick({{"muss true oder false sein", "must be true or false", "doit être true ou false"}}, lang);
        break;
    case IssueKind::MustBeNegative:
        problem = Pick({{"muss negativ sein (unter 0)", "must be negative (below 0)", "doit être négatif (sous 0)"}},
                       lang);
        break;
    case IssueKind::MustBePositive:
        problem = Pick({{"muss größer als 0 sein", "must be greater than 0", "doit être supérieur à 0"}}, lang);
        break;
    case IssueKind::MustNotBeNegative:
        problem = Pick({{"darf nicht negativ sein", "must not be negative", "ne doit pas être négatif"}}, lang);
        break;
    case IssueKind::TooSmall:
        problem = Pick({{"muss mindestens %1 sein", "must be at least %1", "doit valoir au moins %1"}}, lang);
        break;
    case IssueKind::TooLarge:
        problem = Pick({{"darf höchstens %1 sein", "must be at most %1", "doit valoir au plus %1"}}, lang);
        break;
    case IssueKind::HysteresisTooLarge:
        problem = Pick({{"muss kleiner als der Betrag des Grenzwerts (%1) sein, sonst endet der Alarm nie",
                        "must be smaller than the set-point's size (%1), or the alarm never clears",
                        "doit être inférieure à la valeur absolue du seuil (%1), sinon l'alarme ne finit jamais"}},
                       lang);
        break;
    }
    return Fill(problem, {limit});
}

std::string IssueText(const Issue& issue, int lang)
{
    std::string message = FieldName(issue.key, lang) + ": " + ProblemText(issue, lang) + ".";
    if (issue.defaultUsed) {
        const std::string setting = "[Alarms] " + issue.key;
        std::string taken;
        if (const NumberParam* param = FindNumberParam(issue.key)) {
            taken = FormatNumber(issue.defaultValue, param->decimals, lang);
        } else {
            taken = issue.defaultValue != 0 ? "true" : "false";
        }
        message += " " + Fill(settingUsed.Or(lang), {setting, issue.text, taken});
    }
    return message;
}

std::string WindowTitleSuffix(const AlarmEngine& engine, int lang)
{
    return WindowTitleSuffix(engine.activeKinds(), lang);
}

std::string WindowTitleSuffix(const std::vector<AlarmKind>& kinds, int lang)
{
    if (kinds.empty()) return {};
    std::string names;
    for (AlarmKind kind : kinds) {
        std::string name = KindName(kind, lang);
        // A noun stays capitalised in German; every name begins with a plain letter.
        if (lang != LANGUAGE_GERMAN && !name.empty())
            name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        if (!names.empty()) names += ", ";
        names += name;
    }
    return std::string(texts::Alarm.Or(lang)) + ": " + names;
}

std::string PeakText(AlarmKind kind, const AlarmState& state, int lang)
{
    switch (kind) {
    case AlarmKind::NegativeField:
    case AlarmKind::PositiveField:
    case AlarmKind::RapidChange:
        return Fill(texts::Peak.Or(lang), {FormatNumber(state.peak, 2, lang) + " kV/m"});
    case AlarmKind::Discharge:
        return Fill(texts::Peak.Or(lang), {FormatNumber(state.peak, 1, lang)});
    case AlarmKind::Station:
        if (state.linkLost) return texts::LinkLost.Or(lang);
        if (state.stuck) return texts::Stuck.Or(lang);
        return Fill(texts::Silence.Or(lang), {FormatNumber(state.peak, 0, lang)});
    }
    return {};
}

std::string AlarmLine(AlarmKind kind, const AlarmState& state, int lang)
{
    return KindName(kind, lang) + " \u2014 " + Fill(texts::Since.Or(lang), {Clock(state.sinceUtcMs)}) +
           " \u2014 " + PeakText(kind, state, lang) + " \u2014 " +
           (state.acknowledged ? texts::Acknowledged : texts::NotAcknowledged).Or(lang);
}

Notice StartNotice(AlarmKind kind, const AlarmEvent& event, StationReason reason, int lang)
{
    const int index = NoticeIndex(kind, reason);
    const std::string value = FormatNumber(event.peak, PeakDecimals(kind), lang);
    return {startSummary[index].Or(lang),
            WithInstrument(Fill(startBody[index].Or(lang), {value, Clock(event.startUtcMs)}), event)};
}

Notice EndNotice(AlarmKind kind, const AlarmEvent& event, StationReason reason, int lang)
{
    const int index = NoticeIndex(kind, reason);
    const std::string peak = FormatNumber(event.peak, PeakDecimals(kind), lang);
    const std::string end = Clock(event.endUtcMs.value_or(event.startUtcMs));
    return {endSummary[index].Or(lang),
            WithInstrument(Fill(endBody[index].Or(lang), {peak, Clock(event.startUtcMs), end}), event)};
}

std::string SetPointLabel(const SetPointLine& line, int lang)
{
    const int decimals = line.kind == AlarmKind::Discharge ? 1 : 2;
    std::string value = FormatNumber(line.value, decimals, lang);
    if (line.kind != AlarmKind::Discharge) value += " kV/m";
    return Fill(texts::SetPointLine.Or(lang), {KindName(line.kind, lang), value});
}

}  // namespace quorel::alarms
