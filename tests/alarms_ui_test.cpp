// The alarm windows offscreen: the dialog checks typed values and names the
// field, works from the keyboard and in three languages; the banner shows
// and announces the alarm state and acknowledges; the beep repeats while
// ringing. QUOREL_ALARM_SHOTS=<dir> also writes their pictures there.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "alarms/ui/alarm_banner.h"
#include "alarms/ui/alarm_dialog.h"
#include "alarms/alarm_texts.h"
#include "alarms/ui/beep_sound.h"
#include "alarms/ui/verdict_banner.h"
#include "alarms/ui/warning_banner.h"
#include "alarms/ui/warning_dialog.h"

namespace {

using namespace quorel;
using namespace quorel::alarms;

HostTime At(double seconds)
{
    return HostTime{1'700'000'000'000 + static_cast<std::int64_t>(seconds * 1000),
                    static_cast<std::int64_t>(seconds * 1e9)};
}

void SaveShot(QWidget& widget, const char* name)
{
    const QString dir = qEnvironmentVariable("QUOREL_ALARM_SHOTS");
    if (dir.isEmpty()) return;
    QCoreApplication::processEvents();  // let the layout take the new texts' size
    EXPECT_TRUE(widget.grab().save(QDir(dir).filePath(QLatin1String(name))));
}

class AlarmWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("TZ", "UTC");
        static int argc = 1;
        static char name[] = "alarms_ui_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) app = new QApplication(argc, argv);
    }
    static inline QApplication* app = nullptr;
};

TEST_F(AlarmWindows, DialogNamesTheRefusedFieldAndKeepsItOpen)
{
    AlarmSettingsDialog dialog(AlarmConfig{}, 1);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* setpoint = dialog.editFor("negativeField/setpoint");
    ASSERT_NE(setpoint, nullptr);
    EXPECT_EQ(setpoint->text(), QStringLiteral("-2.00"));
    EXPECT_TRUE(dialog.problemsLabel()->isHidden());

    setpoint->setFocus();
    setpoint->selectAll();
    QTest::keyClicks(setpoint, QStringLiteral("1.5"));
    const QString problem = QStringLiteral("High field (negative): Set-point: must be negative (below 0).");
    EXPECT_TRUE(dialog.problemsLabel()->text().contains(problem)) << dialog.problemsLabel()->text().toStdString();
    EXPECT_EQ(setpoint->accessibleDescription(), problem);

    // OK refuses and hands the focus to the field named.
    dialog.editFor("discharge/setpoint")->setFocus();
    QTest::keyClick(dialog.editFor("discharge/setpoint"), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(setpoint->hasFocus());

    // Corrected with a decimal comma, the switch set from the keyboard.
    QTest::keyClicks(setpoint, QStringLiteral("-1,5"));
    EXPECT_TRUE(dialog.problemsLabel()->isHidden());
    QCheckBox* enabled = dialog.switchFor("negativeField/enabled");
    enabled->setFocus();
    QTest::keyClick(enabled, Qt::Key_Space);
    QTest::keyClick(setpoint, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.config().negativeField.enabled);
    EXPECT_DOUBLE_EQ(dialog.config().negativeField.setpoint, -1.5);
}

TEST_F(AlarmWindows, DialogChecksAcrossValues)
{
    AlarmSettingsDialog dialog(AlarmConfig{}, 0);
    QLineEdit* band = dialog.editFor("positiveField/hysteresis");
    band->selectAll();
    QTest::keyClicks(band, QStringLiteral("2"));
    const std::vector<Issue> issues = dialog.issues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, IssueKind::HysteresisTooLarge);
    EXPECT_TRUE(dialog.problemsLabel()->text().contains(QStringLiteral("Hohes Feld (positiv): Hysterese")));
}

TEST_F(AlarmWindows, DialogSwitchesLanguageAndLabelsEveryControl)
{
    AlarmSettingsDialog dialog(AlarmConfig{}, 1);
    dialog.retranslate(0);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Quorel — Alarme"));
    EXPECT_EQ(dialog.editFor("negativeField/setpoint")->text(), QStringLiteral("-2,00"));
    dialog.retranslate(2);
    EXPECT_EQ(dialog.editFor("discharge/setpoint")->text(), QStringLiteral("5,0"));
    EXPECT_EQ(dialog.switchFor("sound")->text(), QString::fromUtf8("Son jusqu'à l'acquittement"));

    QSet<QString> names;
    const QList<QWidget*> controls = dialog.findChildren<QWidget*>();
    int focusable = 0;
    for (QWidget* control : controls) {
        if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QCheckBox*>(control)) continue;
        ++focusable;
        EXPECT_FALSE(control->accessibleName().isEmpty());
        names.insert(control->accessibleName());
        EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0);
    }
    EXPECT_EQ(focusable, static_cast<int>(NumberParams().size() + SwitchParams().size()));
    EXPECT_EQ(names.size(), focusable);  // each control told apart by its name alone
    SaveShot(dialog, "alarm-settings-fr.png");
    dialog.retranslate(1);
    dialog.adjustSize();
    SaveShot(dialog, "alarm-settings.png");
}

TEST_F(AlarmWindows, BannerShowsAnnouncesAndAcknowledges)
{
    AlarmConfig config;
    config.negativeField.enabled = config.discharge.enabled = true;
    AlarmEngine engine(config);
    AlarmBanner banner(engine, 1);
    banner.setClock([] { return At(30); });
    banner.resize(720, 10);
    banner.show();
    EXPECT_EQ(banner.summary(), QStringLiteral("No alarm"));
    EXPECT_FALSE(banner.acknowledgeButton()->isEnabled());

    int changes = 0;
    QObject::connect(&banner, &AlarmBanner::alarmStateChanged, [&] { ++changes; });
    engine.onConnected({At(0), "SN123", "sim"});
    for (double t : {0.0, 5.0, 10.0}) {
        Reading reading;
        reading.time = At(t);
        reading.negativeField.value = t < 5 ? -2.2 : -2.61;
        reading.discharge.value = t < 10 ? 0.0 : 7.5;
        engine.onReading(reading);
    }

    EXPECT_EQ(banner.summary(), QStringLiteral("Alarm: High field (negative), Discharge"));
    EXPECT_TRUE(banner.details().contains(QStringLiteral("High field (negative) — since 22:13:30 — peak -2.61 kV/m — not acknowledged")))
        << banner.details().toStdString();
    EXPECT_TRUE(banner.details().contains(QStringLiteral("Discharge — since 22:13:30 — peak 7.5")));
    EXPECT_GE(changes, 1);
    // What a screen reader reads: the state in words. (The change events
    // themselves need an active accessibility bridge, which offscreen lacks.)
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&banner);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Alarm state"));
    EXPECT_TRUE(face->text(QAccessible::Description).startsWith(banner.summary()));
    EXPECT_TRUE(face->text(QAccessible::Description).contains(QStringLiteral("not acknowledged")));
    ASSERT_TRUE(banner.acknowledgeButton()->isEnabled());
    SaveShot(banner, "alarm-banner.png");

    QTest::mouseClick(banner.acknowledgeButton(), Qt::LeftButton);
    EXPECT_TRUE(engine.state(AlarmKind::NegativeField).acknowledged);
    EXPECT_EQ(engine.state(AlarmKind::Discharge).acknowledgedUtcMs, At(30).utcMs);
    EXPECT_FALSE(banner.acknowledgeButton()->isEnabled());
    EXPECT_TRUE(banner.details().contains(QStringLiteral("— acknowledged")));
    SaveShot(banner, "alarm-banner-acknowledged.png");

    banner.retranslate(0);
    EXPECT_EQ(banner.acknowledgeButton()->text(), QStringLiteral("QUITTIEREN"));
    EXPECT_EQ(banner.summary(), QStringLiteral("Alarm: Hohes Feld (negativ), Entladung"));
    engine.onClosed(At(40));
    EXPECT_EQ(banner.summary(), QStringLiteral("Kein Alarm"));
    // The site's alarms beside it: not "no alarm" while they are active.
    banner.setOtherAlarmsActive(true);
    EXPECT_EQ(banner.summary(), QStringLiteral("Kein Alarm des Messgeräts"));
    banner.setOtherAlarmsActive(false);
    EXPECT_EQ(banner.summary(), QStringLiteral("Kein Alarm"));
}

TEST_F(AlarmWindows, BeepRepeatsWhileRinging)
{
    BeepSound sound(10);
    sound.setRinging(true);
    EXPECT_EQ(sound.beeps(), 1);  // at once, not after the first interval
    EXPECT_TRUE(sound.ringing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sound.beeps() >= 3; }, 5000));
    sound.setRinging(false);
    EXPECT_FALSE(sound.ringing());
}

}  // namespace

namespace {

// The warning's settings dialog gives back what was typed, within each
// value's bounds, every control named for screen readers; the banner shows
// the level in words and follows the engine.
TEST_F(AlarmWindows, WarningDialogAndBanner)
{
    quorel::alarms::WarningConfig config;
    config.dwellMinutes = 20;
    quorel::alarms::WarningSettingsDialog dialog(config, 2);
    auto* dwell = dialog.findChild<QDoubleSpinBox*>(QStringLiteral("dwellMinutes"));
    auto* radius = dialog.findChild<QDoubleSpinBox*>(QStringLiteral("radiusKm"));
    auto* enabled = dialog.findChild<QCheckBox*>(QStringLiteral("enabled"));
    ASSERT_TRUE(dwell && radius && enabled);
    EXPECT_DOUBLE_EQ(dwell->value(), 20);
    radius->setValue(500);  // beyond its bound
    enabled->setChecked(false);
    const quorel::alarms::WarningConfig edited = dialog.config();
    EXPECT_DOUBLE_EQ(edited.radiusKm, 50);
    EXPECT_FALSE(edited.enabled);
    EXPECT_DOUBLE_EQ(edited.dwellMinutes, 20);
    for (auto* box : dialog.findChildren<QDoubleSpinBox*>()) EXPECT_FALSE(box->accessibleName().isEmpty());
    SaveShot(dialog, "warning-dialog.png");

    quorel::alarms::WarningEngine engine;
    quorel::alarms::WarningBanner banner(engine, 1);
    quorel::alarms::AlarmConfig ringing;
    ringing.sound = true;
    quorel::alarms::AlarmEngine alarms(ringing);
    quorel::alarms::WarningSound sound(engine, alarms, nullptr);
    banner.setSound(&sound);
    EXPECT_EQ(banner.summary(), "Lightning warning: no readings") << "never clear before any reading";
    EXPECT_FALSE(banner.silenceButton()->isVisibleTo(&banner));
    engine.onConnected({At(0), "unit", "port"});
    for (int i = 0; i < 15 * 40; ++i) {  // a high field held
        quorel::Reading r;
        r.time = At(i / 15.0);
        r.negativeField.value = 0.0;
        r.positiveField.value = 2.6;
        engine.onReading(r);
    }
    EXPECT_EQ(banner.summary(), "Lightning warning: Warning — high field");
    EXPECT_TRUE(banner.accessibleDescription().contains("trigger holding")) << banner.accessibleDescription().toStdString();
    // The warning rings: the line offers to silence it, by keyboard too.
    banner.refresh();
    QPushButton* silence = banner.silenceButton();
    ASSERT_TRUE(silence->isVisibleTo(&banner));
    EXPECT_EQ(silence->accessibleName(), "Silence");
    EXPECT_NE(silence->focusPolicy() & Qt::TabFocus, 0);
    silence->click();
    EXPECT_FALSE(sound.ringing());
    EXPECT_FALSE(silence->isVisibleTo(&banner));
    EXPECT_EQ(banner.summary(), "Lightning warning: Warning — high field") << "the warning stays";
    SaveShot(banner, "warning-banner.png");
}

// The verdict above the sources' lines: the words with their symbol, the
// colour of the level only beside them, a place for the explaining line
// whether there is one or not, and what a screen reader reads.
TEST_F(AlarmWindows, VerdictShowsTheMostSeriousInWordsSymbolAndColour)
{
    VerdictBanner banner(1);
    banner.resize(720, 10);
    banner.show();
    VerdictSources sources;
    const Verdict clear = MainVerdict(sources, 1);
    banner.setVerdict(clear);
    EXPECT_EQ(banner.headline(), QString::fromUtf8("✓ Clear: no alarm, no lightning"));
    EXPECT_TRUE(banner.details().isEmpty());
    const QString clearStyle = banner.styleSheet();
    const int clearHeight = banner.sizeHint().height();

    sources.warning.level = 2;
    sources.warning.reason = reason::DISCHARGE;
    sources.site.push_back({false, "Station alarm", "Station alarm north: station offline"});
    banner.setVerdict(MainVerdict(sources, 1));
    EXPECT_EQ(banner.headline(), QString::fromUtf8("⚡ Warning: lightning warning (discharge)"));
    EXPECT_EQ(banner.details(), QStringLiteral("no flashes in 10 min · trigger holding"));
    // One explaining line does not move what lies below the verdict.
    EXPECT_EQ(banner.sizeHint().height(), clearHeight);
    EXPECT_NE(banner.styleSheet(), clearStyle);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&banner);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Overall state"));
    EXPECT_EQ(face->text(QAccessible::Description),
              QStringLiteral("Warning: lightning warning (discharge)\nno flashes in 10 min · trigger holding"));
    EXPECT_NE(banner.focusPolicy() & Qt::TabFocus, 0);
    // The verdict is the largest line of the main window's column.
    AlarmEngine engine{AlarmConfig{}};
    AlarmBanner alarms(engine, 1);
    EXPECT_GT(banner.findChildren<QLabel*>().at(0)->font().pointSizeF(),
              alarms.findChildren<QLabel*>().at(0)->font().pointSizeF());
    SaveShot(banner, "verdict-warning.png");

    banner.retranslate(0);
    banner.setVerdict(MainVerdict(sources, 0));
    EXPECT_EQ(banner.headline(), QString::fromUtf8("⚡ Warnung: Gewitterwarnung (Entladung)"));
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Gesamtlage"));
}

}  // namespace
