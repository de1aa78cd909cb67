// The main window's one verdict: the most serious of the instrument's
// alarms, the lightning warning and the site's alarms decides the headline,
// its symbol and the window title; its own lines explain it. A table of
// the sources' states, with the words a person reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarms/verdict.h"
#include "alarms/warning_engine.h"

namespace {

using namespace quorel::alarms;

WarningState Lightning(int level, bool blind = false, const char* reason = reason::NEAR_FLASHES)
{
    WarningState w;
    w.level = level;
    w.blind = blind;
    w.reason = level > 0 ? reason : "";
    if (level > 0) {
        w.flashes10min = 4;
        w.nearestFlash = FlashDistance::Near;
        w.clearsIn = 600;
    }
    return w;
}

const SiteAlarmLine kSiteWarning{true, "Site warning", "Site warning: 3 stations with high field, discharge or lightning warning"};
const SiteAlarmLine kStationAlarm{false, "Station alarm", "Station alarm north: station offline"};

TEST(Verdict, TheMostSeriousSourceDecides)
{
    const std::vector<AlarmKind> field{AlarmKind::NegativeField};
    const std::vector<std::string> fieldLine{"High field (negative) — since 12:00:00 — peak -2.61 kV/m — not acknowledged"};
    struct Case {
        const char* name;
        std::vector<AlarmKind> alarms;
        WarningState warning;
        std::vector<SiteAlarmLine> site;
        VerdictLevel level;
        VerdictSource source;
        const char* symbol;
        const char* headline;
        const char* firstDetail;  // "" none
        const char* title;
    };
    const Case cases[] = {
        {"all clear", {}, Lightning(0), {}, VerdictLevel::Clear, VerdictSource::None, "✓", "Clear: no alarm, no lightning",
         "", ""},
        {"blind, nothing raised", {}, Lightning(0, true), {}, VerdictLevel::NoReadings, VerdictSource::None, "○",
         "No readings: the lightning warning cannot see", "", ""},
        // The fault: the banner said "No alarm" over a lightning warning.
        {"lightning warning over no alarm", {}, Lightning(2, false, reason::DISCHARGE), {}, VerdictLevel::Warning,
         VerdictSource::Lightning, "⚡", "Warning: lightning warning (discharge)",
         "4 flashes in 10 min, nearest near · all clear in 10 min", "Lightning warning"},
        {"lightning watch", {}, Lightning(1, false, reason::FIELD_TREND), {}, VerdictLevel::Watch,
         VerdictSource::Lightning, "⚠", "Watch: lightning watch (field trend)", "4 flashes in 10 min, nearest near · all clear in 10 min",
         "Lightning watch"},
        {"an instrument alarm over a watch", field, Lightning(1), {}, VerdictLevel::Warning, VerdictSource::Instrument,
         "⚠", "Warning: instrument alarm — High field (negative)", fieldLine[0].c_str(), "Alarm: high field (negative)"},
        {"a blind warning holds and beats an alarm", field, Lightning(2, true), {kSiteWarning}, VerdictLevel::Warning,
         VerdictSource::Lightning, "⚡", "Warning: lightning warning (near flashes)",
         "4 flashes in 10 min, nearest near · all clear in 10 min · no readings: the level holds", "Lightning warning"},
        {"an alarm while blind", field, Lightning(0, true), {}, VerdictLevel::Warning, VerdictSource::Instrument, "⚠",
         "Warning: instrument alarm — High field (negative)", fieldLine[0].c_str(), "Alarm: high field (negative)"},
        {"the site's warning over a watch", {}, Lightning(1), {kStationAlarm, kSiteWarning}, VerdictLevel::Warning,
         VerdictSource::Site, "⚠", "Warning: Site warning: 3 stations with high field, discharge or lightning warning",
         kStationAlarm.text.c_str(), "Site warning"},
        {"a station's alarm is a watch", {}, Lightning(0), {kStationAlarm}, VerdictLevel::Watch, VerdictSource::Site, "⚠",
         "Watch: Station alarm north: station offline", kStationAlarm.text.c_str(), "Station alarm"},
        {"a lightning watch before an equal station alarm", {}, Lightning(1), {kStationAlarm}, VerdictLevel::Watch,
         VerdictSource::Lightning, "⚠", "Watch: lightning watch (near flashes)",
         "4 flashes in 10 min, nearest near · all clear in 10 min", "Lightning watch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerdictSources sources;
        sources.alarms = c.alarms;
        if (!c.alarms.empty()) sources.alarmLines = fieldLine;
        sources.warning = c.warning;
        sources.site = c.site;
        const Verdict v = MainVerdict(sources, 1);
        EXPECT_EQ(v.level, c.level);
        EXPECT_EQ(v.source, c.source);
        EXPECT_EQ(v.symbol, c.symbol);
        EXPECT_EQ(v.headline, c.headline);
        if (*c.firstDetail == '\0') {
            EXPECT_TRUE(v.details.empty());
        } else {
            ASSERT_FALSE(v.details.empty());
            EXPECT_EQ(v.details.front(), c.firstDetail);
        }
        EXPECT_EQ(v.title, c.title);
        // German and French give the verdict in their own words.
        EXPECT_NE(MainVerdict(sources, 0).headline, v.headline);
        EXPECT_NE(MainVerdict(sources, 2).headline, v.headline);
        EXPECT_NE(MainVerdict(sources, 0).headline, MainVerdict(sources, 2).headline);
    }
}

// One casing for the levels, in every language: the verdict's level names
// begin with a capital and are never shouted.
TEST(Verdict, LevelNamesHaveOneCasing)
{
    for (int lang : {0, 1, 2}) {
        for (VerdictLevel level : {VerdictLevel::Clear, VerdictLevel::NoReadings, VerdictLevel::Watch, VerdictLevel::Warning}) {
            const std::string name = VerdictLevelName(level, lang);
            SCOPED_TRACE(name);
            ASSERT_GE(name.size(), 2u);
            EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z');
            bool lower = false;
            for (char ch : name.substr(1)) lower = lower || (ch >= 'a' && ch <= 'z');
            EXPECT_TRUE(lower) << "shouted";
        }
    }
    EXPECT_EQ(VerdictLevelName(VerdictLevel::Warning, 0), "Warnung");
    EXPECT_EQ(VerdictLevelName(VerdictLevel::Watch, 2), "Vigilance");
}

}  // namespace
