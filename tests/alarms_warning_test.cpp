// The warning levels on virtual time: scripts of fields, flashes, discharge
// and silences at 15 readings a second, each step followed by the level,
// the reason and the all-clear countdown it must have reached.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alarms/alarm_announcer.h"
#include "alarms/warning_engine.h"
#include "alarms/warning_texts.h"
#include "tests/support/warning_script.h"

namespace {

using namespace quorel;
using namespace quorel::alarms;
using namespace quorel::alarms::testing;

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(WarningEngine, LevelsAndDwell)
{
    const double MIN = 60;
    // A flash comes 10 s into its step and is known some 2 s later: the
    // dwell left at the end of that step.
    const int LEFT = 15 * 60 - 48;
    const std::vector<Case> cases = {
        {"fair weather, a slow drift", {{Op::Read, 30 * MIN, -0.1, 0, -0.01, 0, 0, "", NONE}}},
        {"distant flashes: watch, cleared after the dwell",
         {{Op::Read, 60, -0.1, 0.15, 0, 0, 0, "", NONE},
          {Op::Read, 60, -0.1, 0.15, 0, 0, 1, reason::DISTANT_FLASHES, LEFT},
          {Op::Read, 13 * MIN, -0.1, 0, 0, 0, 1, reason::DISTANT_FLASHES, LEFT - 13 * 60},
          {Op::Read, 2 * MIN, -0.1, 0, 0, 0, 0, "", NONE}}},
        {"a near flash: warning, then clear",
         {{Op::Read, 60, 0.3, -2.0, 0, 0, 2, reason::NEAR_FLASHES, LEFT},
          {Op::Read, 14 * MIN, 0.3, 0, 0, 0, 2, "", LEFT - 14 * 60},
          {Op::Read, 2 * MIN, 0.3, 0, 0, 0, 0, "", NONE}}},
        {"a medium flash: warning",
         {{Op::Read, 60, 0.3, 0.6, 0, 0, 2, reason::FLASHES_CLOSING, LEFT}}},
        {"medium flashes moving away (ever smaller) do not hold the warning",
         {{Op::Read, 60, 0.3, 0.6, 0, 0, 2, reason::FLASHES_CLOSING, LEFT},
          {Op::Read, 60, 0.3, 0.6, 0, 0, 2, reason::FLASHES_CLOSING, LEFT},
          {Op::Read, 60, 0.3, 0.35, 0, 0, 2, "", LEFT - 60}}},
        {"a high field held, then a trigger restarting the dwell",
         {{Op::Read, 5, 0.3, 0, 0, 0, 0, "", NONE},
          {Op::Read, 60, 2.5, 0, 0, 0, 2, reason::HIGH_FIELD, NONE},
          {Op::Read, 10 * MIN, 0.3, 0, 0, 0, 2, "", 5 * 60},
          {Op::Read, 60, 0.3, -2.0, 0, 0, 2, reason::NEAR_FLASHES, LEFT},
          {Op::Read, 13 * MIN, 0.3, 0, 0, 0, 2, "", LEFT - 13 * 60},
          {Op::Read, 2 * MIN, 0.3, 0, 0, 0, 0, "", NONE}}},
        {"the field held beyond fair weather, then a warning within the watch",
         {{Op::Read, 60, 1.2, 0, 0, 0, 1, reason::FIELD_BEYOND_FAIR_WEATHER, NONE},
          {Op::Read, 60, 1.2, -1.8, 0, 0, 2, reason::NEAR_FLASHES, LEFT},
          // The warning's dwell ends first; the fall of the field is a trend
          // that keeps the watch 5 min longer.
          {Op::Read, 14.5 * MIN, 0.2, 0, 0, 0, 1, "", ANY},
          {Op::Read, 6 * MIN, 0.2, 0, 0, 0, 0, "", NONE}}},
        {"a link lost during a warning: the level holds while blind",
         {{Op::Read, 60, 0.3, -2.0, 0, 0, 2, reason::NEAR_FLASHES, LEFT},
          {Op::Read, 5 * MIN, 0.3, 0, 0, 0, 2, "", LEFT - 5 * 60},
          {Op::Lost, 40 * MIN, 0, 0, 0, 0, 2, "", LEFT - 5 * 60},
          {Op::Read, 8 * MIN, 0.3, 0, 0, 0, 2, "", LEFT - 13 * 60},
          {Op::Read, 2 * MIN, 0.3, 0, 0, 0, 0, "", NONE}}},
        {"a station gone silent: the same",
         {{Op::Read, 60, 0.3, 0, 0, 7, 2, reason::DISCHARGE, NONE},
          {Op::Silent, 30 * MIN, 0, 0, 0, 0, 2, "", NONE},
          {Op::Read, 14 * MIN, 0.3, 0, 0, 0, 2, "", 60}}},
        {"a polarity reversal",
         {{Op::Read, 3 * MIN, -0.6, 0, 0, 0, 0, "", NONE},
          {Op::Read, 60, 0.6, 0, 0, 0, 1, reason::POLARITY_REVERSAL, ANY}}},
        {"a field rising in a trend",
         {{Op::Read, 4.3 * MIN, -0.3, 0, 0.25, 0, 1, reason::FIELD_TREND, NONE}}},
    };
    for (const Case& c : cases) {
        Script script;
        int index = 0;
        for (const Step& s : c.steps) {
            script.Run(s);
            const WarningState state = script.engine.state();
            const std::string where = std::string(c.name) + ", step " + std::to_string(++index);
            EXPECT_EQ(state.level, s.level) << where;
            if (*s.reason) {
                EXPECT_EQ(state.reason, s.reason) << where;
            }
            if (s.clearsIn == NONE) {
                EXPECT_FALSE(state.clearsIn.has_value()) << where;
            }
            if (s.clearsIn >= 0) {
                ASSERT_TRUE(state.clearsIn.has_value()) << where;
                EXPECT_NEAR(*state.clearsIn, s.clearsIn, 3) << where;
            }
            EXPECT_EQ(state.blind, s.op != Op::Read) << where;
        }
        // Every change was reported once, in order, each from the level before.
        int level = 0;
        for (const WarningChange& change : script.recorder.changes) {
            EXPECT_EQ(change.from, level) << c.name;
            EXPECT_NE(change.to, change.from) << c.name;
            EXPECT_EQ(change.instrument, "unit") << c.name;
            level = change.to;
        }
        EXPECT_EQ(level, script.engine.level()) << c.name;
    }
}

TEST(WarningEngine, FlashCountsAndSwitchingOff)
{
    Script script;
    script.Run({Op::Read, 60, 0.3, 0.15});
    script.Run({Op::Read, 60, 0.3, -2.0});
    WarningState state = script.engine.state();
    EXPECT_EQ(script.recorder.flashes, 2);
    EXPECT_EQ(state.flashes10min, 2);
    EXPECT_EQ(state.nearestFlash, FlashDistance::Near);
    script.Run({Op::Read, 10 * 60, 0.3});
    state = script.engine.state();
    EXPECT_EQ(state.flashes10min, 0);  // older than 10 min
    EXPECT_FALSE(state.nearestFlash.has_value());

    WarningConfig off;
    off.enabled = false;
    script.engine.setConfig(off);
    EXPECT_EQ(script.engine.level(), 0);
    ASSERT_FALSE(script.recorder.changes.empty());
    EXPECT_EQ(script.recorder.changes.back().reason, reason::SWITCHED_OFF);
    script.Run({Op::Read, 60, 0.3, -2.0});
    EXPECT_EQ(script.engine.level(), 0);
}

// The warning's sound: rung at each rise to a warning while the alarms'
// sound is on, until silenced or the warning ends; never for a watch.
TEST(WarningSound, RingsFromEachWarningUntilSilencedOrOver)
{
    struct Bell : AlarmSound {
        void setRinging(bool on) override { changes.push_back(on); }
        std::vector<bool> changes;
    } bell;
    AlarmConfig alarms;
    alarms.sound = true;
    AlarmEngine alarmEngine(alarms);
    Script script;
    WarningSound sound(script.engine, alarmEngine, &bell);

    script.Run({Op::Read, 60, 0.3, 0.15});
    script.Run({Op::Read, 60, 0.3, 0.15});
    ASSERT_EQ(script.engine.level(), 1);
    EXPECT_FALSE(sound.ringing()) << "a watch is not rung";
    script.Run({Op::Read, 60, 0.3, -2.0});
    ASSERT_EQ(script.engine.level(), 2);
    EXPECT_TRUE(sound.ringing());
    sound.silence();
    script.Run({Op::Read, 60, 0.3, -2.0});  // the warning goes on: silenced stays silenced
    EXPECT_FALSE(sound.ringing());
    script.Run({Op::Read, 16 * 60, 0.3});
    ASSERT_LT(script.engine.level(), 2);
    script.Run({Op::Read, 60, 0.3, -2.0});
    EXPECT_TRUE(sound.ringing()) << "a new warning rings again";
    script.Run({Op::Read, 16 * 60, 0.3});
    EXPECT_FALSE(sound.ringing()) << "the warning's end stops it";
    script.Run({Op::Read, 60, 0.3, -2.0});
    ASSERT_TRUE(sound.ringing());
    alarms.sound = false;
    alarmEngine.setConfig(alarms);
    EXPECT_FALSE(sound.ringing()) << "switched off while ringing";
    script.Run({Op::Read, 16 * 60, 0.3});
    script.Run({Op::Read, 60, 0.3, -2.0});
    ASSERT_EQ(script.engine.level(), 2);
    EXPECT_FALSE(sound.ringing()) << "quiet while the alarms' sound is off";
    EXPECT_EQ(bell.changes, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(WarningTexts, BannerLinesInEachLanguage)
{
    WarningState warning;
    warning.level = 2;
    warning.reason = reason::NEAR_FLASHES;
    warning.clearsIn = 661;
    warning.flashes10min = 4;
    warning.nearestFlash = FlashDistance::Near;
    WarningState watch;
    watch.level = 1;
    watch.reason = reason::FIELD_TREND;
    watch.blind = true;
    WarningState oneFlash = warning;
    oneFlash.flashes10min = 1;
    oneFlash.nearestFlash = FlashDistance::Medium;
    oneFlash.clearsIn.reset();
    WarningState unseen;  // level 0 before any reading or after a lost link
    unseen.blind = true;
    const struct {
        const WarningState& state;
        const char* summary;
        const char* details;
    } cases[] = {
        {warning, "Lightning warning: Warning — near flashes", "4 flashes in 10 min, nearest near · all clear in 12 min"},
        {watch, "Lightning warning: Watch — field trend",
         "no flashes in 10 min · trigger holding · no readings: the level holds"},
        {WarningState{}, "Lightning warning: Clear", "no flashes in 10 min"},
        {oneFlash, "Lightning warning: Warning — near flashes", "1 flash in 10 min, nearest medium · trigger holding"},
        {unseen, "Lightning warning: no readings", "without readings it cannot see lightning"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WarningSummary(c.state, 1), c.summary);
        EXPECT_EQ(WarningDetails(c.state, 1), c.details);
        // German and French say it in their own words.
        EXPECT_NE(WarningSummary(c.state, 0), c.summary);
        EXPECT_NE(WarningSummary(c.state, 2), c.summary);
        EXPECT_NE(WarningSummary(c.state, 0), WarningSummary(c.state, 2));
    }
    EXPECT_EQ(WarningTitleSuffix(2, 1), "Lightning warning");
    EXPECT_EQ(WarningTitleSuffix(1, 1), "Lightning watch");
    EXPECT_EQ(WarningTitleSuffix(0, 1), "");
}

TEST(WarningSettings, RefusedValuesTakeTheirDefaults)
{
    QTemporaryDir dir;
    QSettings file(dir.filePath("station.conf"), QSettings::IniFormat);
    file.setValue("Warning/enabled", "maybe");
    file.setValue("Warning/radiusKm", "12,5");
    file.setValue("Warning/dwellMinutes", "0");
    file.setValue("Warning/watchFieldKvPerM", "abc");
    file.setValue("Warning/warningFieldKvPerM", " 2.5 ");
    const LoadedWarningSettings loaded = LoadWarningSettings(file);
    EXPECT_TRUE(loaded.config.enabled);
    EXPECT_DOUBLE_EQ(loaded.config.radiusKm, 12.5);
    EXPECT_DOUBLE_EQ(loaded.config.dwellMinutes, 15);
    EXPECT_DOUBLE_EQ(loaded.config.watchFieldKvPerM, 0.8);
    EXPECT_DOUBLE_EQ(loaded.config.warningFieldKvPerM, 2.5);
    ASSERT_EQ(loaded.refused.size(), 3u);
    EXPECT_EQ(loaded.refused[0].key, "enabled");
    EXPECT_EQ(loaded.refused[1].key, "dwellMinutes");
    EXPECT_EQ(loaded.refused[1].defaultUsed, "15");
    EXPECT_EQ(loaded.refused[2].key, "watchFieldKvPerM");

    // What is saved reads back the same.
    WarningConfig changed;
    changed.radiusKm = 8;
    changed.enabled = false;
    SaveWarningSettings(file, changed);
    const LoadedWarningSettings again = LoadWarningSettings(file);
    EXPECT_TRUE(again.refused.empty());
    EXPECT_FALSE(again.config.enabled);
    EXPECT_DOUBLE_EQ(again.config.radiusKm, 8);
}

}  // namespace
