// A value of the settings file that the program refuses is reported the same
// way in every group: on standard error at start (the journal for the
// station service), naming the group, the key, the value and the default
// taken; and in the group's settings dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <array>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <unistd.h>

#include "app/common/features.h"
#include "alarms/alarm_settings.h"
#include "base/refused_setting.h"
#include "publish/desktop_settings.h"
#include "ui/refused_note.h"

namespace {

// What a piece of work writes on standard error.
template <typename Work>
std::string StandardErrorOf(Work work)
{
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) text.append(buffer, n);
    std::fclose(capture);
    return text;
}

struct RefusedCase {
    const char* group;
    const char* key;
    const char* value;
    const char* defaultUsed;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << "[" << c.group << "] " << c.key << "=" << c.value;
}

class RefusedValues : public ::testing::TestWithParam<RefusedCase> {
protected:
    // The lines the program prints at start for a file holding the case.
    std::string ReportAtStart(const RefusedCase& c)
    {
        const QString path = dir.filePath(QStringLiteral("quorel.conf"));
        {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(("[" + std::string(c.group) + "]\n" + c.key + "=" + c.value + "\n").c_str());
        }
        QSettings settings(path, QSettings::IniFormat);
        return StandardErrorOf([&] {
            if (std::string(c.group) == "Mqtt") {
                // The desktop reads [Mqtt] at start and reports like the rest.
                std::vector<RefusedSetting> refused;
                quorel::publish::LoadDesktopMqttConfig(settings, &refused, 1);
                ReportRefused(refused, 1);
            } else {
                quorel::ReadingsBus stream;
                Features features(stream);
                features.start(dir.filePath(QStringLiteral("history.sqlite")).toStdString(), settings);
                features.stop();
            }
        });
    }
    QTemporaryDir dir;
};

TEST_P(RefusedValues, OneLineNamesGroupKeyValueAndDefault)
{
    const RefusedCase& c = GetParam();
    const std::string report = ReportAtStart(c);
    const std::string expected = "[" + std::string(c.group) + "] " + c.key + " = \"" + c.value + "\"";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = report.find("quorel: ", at)) != std::string::npos; at += 8) ++lines;
    EXPECT_EQ(lines, 1u) << report;
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_NE(report.find("refused"), std::string::npos) << report;
    EXPECT_NE(report.find("default " + std::string(c.defaultUsed) + " used"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    EveryGroup, RefusedValues,
    ::testing::Values(RefusedCase{"Alarms", "positiveField/setpoint", "abc", "2.00"},
                      RefusedCase{"Alarms", "positiveField/setpoint", "9", "2.00"},
                      RefusedCase{"Alarms", "negativeField/delaySeconds", "-1", "10"},
                      RefusedCase{"Alarms", "station/silenceSeconds", "abc", "30"},
                      RefusedCase{"Alarms", "rapidChange/changeKvm", "x", "1.00"},
                      RefusedCase{"Alarms", "sound", "loud", "false"},
                      RefusedCase{"History", "keepDays", "0", "365"},
                      RefusedCase{"Mqtt", "interval", "abc", "1"},
                      RefusedCase{"Mqtt", "protocol", "4", "3.1.1"},
                      RefusedCase{"Mqtt", "enabled", "maybe", "false"}));

// A value with a line break stays on its one line; the three languages name
// the key and the value alike.
TEST(RefusedText, OneLineInEveryLanguage)
{
    const RefusedSetting refused{"Alarms", "station/silenceSeconds", "12\n3\x1b", "30", {}, false, {}};
    for (int lang = 0; lang < 3; ++lang) {
        const std::string line = RefusedText(refused, lang);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_NE(line.find("[Alarms] station/silenceSeconds"), std::string::npos) << line;
        EXPECT_NE(line.find("12?3?"), std::string::npos) << line;
        EXPECT_NE(line.find("30"), std::string::npos) << line;
    }
}

// Read at a start in German, shown after the language changed: the reason
// is worded in the language of the moment, as the rest of the line.
TEST(RefusedText, ReasonInTheLanguageShown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quorel.conf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Mqtt]\ninterval=abc\nprotocol=4\nenabled=maybe\n"
                   "[Alarms]\npositiveField/setpoint=abc\n");
    }
    QSettings settings(path, QSettings::IniFormat);
    std::vector<RefusedSetting> refused;
    quorel::publish::LoadDesktopMqttConfig(settings, &refused, 0);
    for (const RefusedSetting& one : quorel::alarms::LoadAlarmSettings(settings, 0).refused) refused.push_back(one);
    ASSERT_EQ(refused.size(), 4u);
    // Per key, the reason in German, English and French.
    const std::map<std::string, std::array<const char*, 3>> reasons = {
        {"interval", {"(ganze Zahl von", "(a whole number from", "(nombre entier de"}},
        {"protocol", {"(3.1.1 oder 5)", "(3.1.1 or 5)", "(3.1.1 ou 5)"}},
        {"enabled", {"(true oder false)", "(true or false)", "(true ou false)"}},
        {"positiveField/setpoint", {"keine gültige Zahl", "not a valid number", "nombre invalide"}},
    };
    for (int lang = 0; lang < 3; ++lang)
        for (const RefusedSetting& one : refused) {
            ASSERT_TRUE(reasons.count(one.key)) << one.key;
            const std::string line = RefusedText(one, lang);
            EXPECT_NE(line.find(reasons.at(one.key)[static_cast<std::size_t>(lang)]), std::string::npos)
                << lang << ": " << line;
        }
}

// In the desktop the group's dialog shows them above its controls, as a
// field the keyboard reaches and a screen reader reads.
TEST(RefusedNote, ShownInTheDialogAndReachable)
{
    static int argc = 1;
    static char name[] = "settings_refused_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("a control"), &dialog));
    EXPECT_EQ(ShowRefusedSettings(dialog, {}, 1), nullptr);
    const std::string line = RefusedText({"Alarms", "sound", "loud", "false", {}, false, {}}, 2);
    QLabel* note = ShowRefusedSettings(dialog, {line}, 2);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(layout->itemAt(0)->widget(), note);
    EXPECT_TRUE(note->text().contains(QString::fromStdString(line)));
    EXPECT_EQ(note->accessibleName(), QStringLiteral("Valeurs refusées du fichier de réglages :"));
    EXPECT_TRUE(note->accessibleDescription().contains(QStringLiteral("[Alarms] sound")));
    EXPECT_EQ(note->focusPolicy(), Qt::StrongFocus);
}

}  // namespace
