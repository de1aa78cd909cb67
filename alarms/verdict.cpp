#include "alarms/verdict.h"

#include "alarms/alarm_texts.h"
#include "alarms/warning_texts.h"
#include "base/alarm_kind_names.h"
#include "base/text.h"

namespace quorel::alarms {

namespace {

const LocalText noReadingsName{{"Keine Messwerte", "No readings", "Pas de mesures"}};
const LocalText headlineText{{"%1: %2", "%1: %2", "%1 : %2"}};
const LocalText clearCause{{"kein Alarm, keine Blitze", "no alarm, no lightning", "aucune alarme, aucun éclair"}};
const LocalText blindCause{{"die Gewitterwarnung sieht nichts", "the lightning warning cannot see",
                            "l'alerte orage ne voit rien"}};
const LocalText warningCause{{"Gewitterwarnung (%1)", "lightning warning (%1)", "alerte orage (%1)"}};
const LocalText watchCause{{"Gewitter-Vorwarnung (%1)", "lightning watch (%1)", "vigilance orage (%1)"}};
const LocalText instrumentCause{{"Alarm des Messgeräts — %1", "instrument alarm — %1", "alarme de l'instrument — %1"}};

VerdictLevel LightningLevel(const WarningState& w)
{
    if (w.level >= 2) return VerdictLevel::Warning;
    if (w.level == 1) return VerdictLevel::Watch;
    return w.blind ? VerdictLevel::NoReadings : VerdictLevel::Clear;
}

VerdictLevel SiteLevel(const std::vector<SiteAlarmLine>& site)
{
    VerdictLevel level = VerdictLevel::Clear;
    for (const SiteAlarmLine& alarm : site) {
        if (alarm.siteWarning) return VerdictLevel::Warning;
        level = VerdictLevel::Watch;
    }
    return level;
}

}  // namespace

std::string VerdictLevelName(VerdictLevel level, int lang)
{
    switch (level) {
    case VerdictLevel::Clear: return WarningLevelText(0).Or(lang);
    case VerdictLevel::NoReadings: return noReadingsName.Or(lang);
    case VerdictLevel::Watch: return WarningLevelText(1).Or(lang);
    case VerdictLevel::Warning: return WarningLevelText(2).Or(lang);
    }
    return {};
}

void AddInstrumentAlarms(const AlarmEngine& engine, int lang, VerdictSources& sources)
{
    sources.alarms = engine.activeKinds();
    sources.alarmLines.clear();
    for (AlarmKind kind : sources.alarms) sources.alarmLines.push_back(AlarmLine(kind, engine.state(kind), lang));
}

Verdict MainVerdict(const VerdictSources& sources, int lang)
{
    const VerdictLevel lightning = LightningLevel(sources.warning);
    const VerdictLevel instrument = sources.alarms.empty() ? VerdictLevel::Clear : VerdictLevel::Warning;
    const VerdictLevel site = SiteLevel(sources.site);

    Verdict v;
    std::string cause;
    if (lightning >= instrument && lightning >= site && lightning >= VerdictLevel::Watch) {
        v.level = lightning;
        v.source = VerdictSource::Lightning;
        cause = Fill((lightning == VerdictLevel::Warning ? warningCause : watchCause).Or(lang),
                     {WarningReasonText(sources.warning.reason, lang)});
        v.details.push_back(WarningDetails(sources.warning, lang));
        v.title = WarningTitleSuffix(sources.warning.level, lang);
    } else if (instrument != VerdictLevel::Clear && instrument >= site) {
        v.level = instrument;
        v.source = VerdictSource::Instrument;
        std::string names;
        for (AlarmKind kind : sources.alarms) names += (names.empty() ? "" : ", ") + KindName(kind, lang);
        cause = Fill(instrumentCause.Or(lang), {names});
        v.details = sources.alarmLines;
        v.title = WindowTitleSuffix(sources.alarms, lang);
    } else if (site != VerdictLevel::Clear) {
        v.level = site;
        v.source = VerdictSource::Site;
        // The most serious of the site's alarms names the verdict; all are listed.
        const SiteAlarmLine* first = &sources.site.front();
        for (const SiteAlarmLine& alarm : sources.site)
            if (alarm.siteWarning) {
                first = &alarm;
                break;
            }
        cause = first->text;
        for (const SiteAlarmLine& alarm : sources.site) v.details.push_back(alarm.text);
        v.title = first->name;
    } else {
        v.level = lightning;  // clear, or blind
        cause = (lightning == VerdictLevel::NoReadings ? blindCause : clearCause).Or(lang);
    }
    static const char* const symbols[] = {"✓", "○", "⚠", "⚠"};
    v.symbol = v.source == VerdictSource::Lightning && v.level == VerdictLevel::Warning
                   ? "⚡"
                   : symbols[static_cast<int>(v.level)];
    v.headline = Fill(headlineText.Or(lang), {VerdictLevelName(v.level, lang), cause});
    return v;
}

}  // namespace quorel::alarms
