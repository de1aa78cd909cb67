// The alarm set-up in an INI file: round trip, defaults, refused values with
// their warnings, and the checks of the dialog.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <string>

#include "alarms/alarm_settings.h"
#include "alarms/alarm_texts.h"

namespace {

using namespace quorel::alarms;

class SettingsFile : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("station.ini")); }
    void writeRaw(const std::string& text)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.c_str());
    }
    LoadedAlarmSettings load()
    {
        QSettings settings(path(), QSettings::IniFormat);
        return LoadAlarmSettings(settings);
    }
    QTemporaryDir dir;
};

TEST_F(SettingsFile, RoundTripKeepsEveryValueUnderDocumentedKeys)
{
    AlarmConfig config;
    config.negativeField = {true, -1.5, 0.25, 20, 300};
    config.positiveField = {true, 3.2, 0.5, 0, 90};
    config.rapidChange = {true, 0.8, 3, 45};
    config.discharge = {true, 12.5, 30};
    config.station = {true, 120};
    config.sound = true;
    config.desktopNotifications = false;
    {
        QSettings settings(path(), QSettings::IniFormat);
        SaveAlarmSettings(settings, config);
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* line : {"[Alarms]", "negativeField\\setpoint=-1.50", "negativeField\\enabled=true",
                             "rapidChange\\changeKvm=0.80", "discharge\\setpoint=12.5", "station\\silenceSeconds=120",
                             "desktopNotifications=false", "sound=true"}) {
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
    }

    const LoadedAlarmSettings loaded = load();
    EXPECT_TRUE(loaded.warnings.empty());
    const AlarmConfig& c = loaded.config;
    EXPECT_TRUE(c.negativeField.enabled);
    EXPECT_DOUBLE_EQ(c.negativeField.setpoint, -1.5);
    EXPECT_DOUBLE_EQ(c.negativeField.hysteresis, 0.25);
    EXPECT_DOUBLE_EQ(c.negativeField.delaySeconds, 20);
    EXPECT_DOUBLE_EQ(c.negativeField.clearSeconds, 300);
    EXPECT_DOUBLE_EQ(c.positiveField.setpoint, 3.2);
    EXPECT_DOUBLE_EQ(c.positiveField.delaySeconds, 0);
    EXPECT_DOUBLE_EQ(c.rapidChange.changeKvm, 0.8);
    EXPECT_DOUBLE_EQ(c.rapidChange.windowSeconds, 3);
    EXPECT_DOUBLE_EQ(c.discharge.setpoint, 12.5);
    EXPECT_DOUBLE_EQ(c.station.silenceSeconds, 120);
    EXPECT_TRUE(c.sound);
    EXPECT_FALSE(c.desktopNotifications);
}

TEST_F(SettingsFile, MissingGroupGivesTheDefaultsAllOff)
{
    writeRaw("[General]\nLanguage=EN\n");
    const LoadedAlarmSettings loaded = load();
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_FALSE(loaded.config.negativeField.enabled || loaded.config.positiveField.enabled ||
                 loaded.config.rapidChange.enabled || loaded.config.discharge.enabled ||
                 loaded.config.station.enabled || loaded.config.sound);
    EXPECT_DOUBLE_EQ(loaded.config.negativeField.setpoint, -2.0);
    EXPECT_DOUBLE_EQ(loaded.config.positiveField.setpoint, 2.0);
    EXPECT_TRUE(Validate(loaded.config).empty());
}

struct FileValueCase {
    const char* key;
    std::string stored;  // as written in the file, right of '='
    std::optional<IssueKind> issue;
    double expected;  // the value in force afterwards
};

void PrintTo(const FileValueCase& c, std::ostream* os)
{
    *os << c.key << "=" << c.stored.substr(0, 40);
}

class FileValues : public SettingsFile, public ::testing::WithParamInterface<FileValueCase> {};

TEST_P(FileValues, BoundedAndCheckedWithDefaultOnRefusal)
{
    const FileValueCase& c = GetParam();
    writeRaw("[Alarms]\n" + std::string(c.key) + "=" + c.stored + "\n");
    LoadedAlarmSettings loaded = load();
    const NumberParam* param = FindNumberParam(c.key);
    ASSERT_NE(param, nullptr);
    EXPECT_DOUBLE_EQ(*param->ref(loaded.config), c.expected);
    if (!c.issue) {
        EXPECT_TRUE(loaded.warnings.empty());
        return;
    }
    ASSERT_EQ(loaded.warnings.size(), 1u);
    const Issue& issue = loaded.warnings[0];
    EXPECT_EQ(issue.key, c.key);
    EXPECT_EQ(issue.kind, *c.issue);
    EXPECT_TRUE(issue.defaultUsed);
    EXPECT_LE(issue.text.size(), MAX_VALUE_TEXT + 1);
    const std::string english = IssueText(issue, 1);
    EXPECT_NE(english.find("[Alarms] " + std::string(c.key)), std::string::npos) << english;
    EXPECT_NE(english.find("default"), std::string::npos) << english;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FileValues,
    ::testing::Values(
        FileValueCase{"negativeField/setpoint", "-1.25", std::nullopt, -1.25},
        FileValueCase{"negativeField/setpoint", "-1,5", std::nullopt, -1.5},  // decimal comma
        FileValueCase{"positiveField/setpoint", " +2.257 ", std::nullopt, 2.26},
        FileValueCase{"negativeField/delaySeconds", "10.4", std::nullopt, 10},
        FileValueCase{"negativeField/setpoint", "1.5", IssueKind::MustBeNegative, -2.0},
        FileValueCase{"negativeField/setpoint", "0", IssueKind::MustBeNegative, -2.0},
        FileValueCase{"negativeField/setpoint", "-9", IssueKind::TooSmall, -2.0},
        FileValueCase{"positiveField/setpoint", "-1", IssueKind::MustBePositive, 2.0},
        FileValueCase{"positiveField/setpoint", "abc", IssueKind::NotANumber, 2.0},
        FileValueCase{"positiveField/setpoint", "", IssueKind::NotANumber, 2.0},
        FileValueCase{"positiveField/hysteresis", "inf", IssueKind::NotANumber, 0.3},
        FileValueCase{"negativeField/delaySeconds", "-5", IssueKind::MustNotBeNegative, 10},
        FileValueCase{"discharge/clearSeconds", "99999", IssueKind::TooLarge, 60},
        FileValueCase{"rapidChange/windowSeconds", "0", IssueKind::MustBePositive, 5},
        FileValueCase{"station/silenceSeconds", "nan", IssueKind::NotANumber, 30},
        FileValueCase{"station/silenceSeconds", std::string(5000, '7'), IssueKind::NotANumber, 30}));

TEST_F(SettingsFile, SwitchThatIsNeitherTrueNorFalseStaysOff)
{
    writeRaw("[Alarms]\nnegativeField\\enabled=maybe\npositiveField\\enabled=1\n");
    const LoadedAlarmSettings loaded = load();
    EXPECT_FALSE(loaded.config.negativeField.enabled);
    EXPECT_TRUE(loaded.config.positiveField.enabled);
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_EQ(loaded.warnings[0].kind, IssueKind::NotASwitch);
    EXPECT_EQ(loaded.warnings[0].key, "negativeField/enabled");
}

TEST_F(SettingsFile, HysteresisReachingPastZeroIsNarrowed)
{
    writeRaw("[Alarms]\nnegativeField\\setpoint=-0.5\nnegativeField\\hysteresis=0.6\n"
             "positiveField\\setpoint=0.2\npositiveField\\hysteresis=0.6\n");
    const LoadedAlarmSettings loaded = load();
    EXPECT_DOUBLE_EQ(loaded.config.negativeField.hysteresis, 0.3);  // the default fits
    EXPECT_DOUBLE_EQ(loaded.config.positiveField.hysteresis, 0);    // the default does not
    ASSERT_EQ(loaded.warnings.size(), 2u);
    EXPECT_EQ(loaded.warnings[0].kind, IssueKind::HysteresisTooLarge);
    EXPECT_TRUE(Validate(loaded.config).empty());
}

// ---- checks of a set-up (the dialog's) ----

struct ValidateCase {
    const char* name;
    void (*change)(AlarmConfig&);
    const char* key;  // of the first issue; empty: none
    IssueKind kind;
};

void PrintTo(const ValidateCase& c, std::ostream* os)
{
    *os << c.name;
}

class ValidateTable : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTable, NamesTheField)
{
    AlarmConfig config;
    GetParam().change(config);
    const std::vector<Issue> issues = Validate(config);
    if (std::string(GetParam().key).empty()) {
        EXPECT_TRUE(issues.empty());
        return;
    }
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues[0].key, GetParam().key);
    EXPECT_EQ(issues[0].kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ValidateTable,
    ::testing::Values(
        ValidateCase{"Defaults", [](AlarmConfig&) {}, "", IssueKind::NotANumber},
        ValidateCase{"ZeroDelayAndAllClear", [](AlarmConfig& c) { c.negativeField.delaySeconds = 0; c.discharge.clearSeconds = 0; }, "", IssueKind::NotANumber},
        ValidateCase{"NegativeSetPointPositive", [](AlarmConfig& c) { c.negativeField.setpoint = 1; },
                     "negativeField/setpoint", IssueKind::MustBeNegative},
        ValidateCase{"PositiveSetPointNegative", [](AlarmConfig& c) { c.positiveField.setpoint = -1; },
                     "positiveField/setpoint", IssueKind::MustBePositive},
        ValidateCase{"NegativeDelay", [](AlarmConfig& c) { c.positiveField.delaySeconds = -1; },
                     "positiveField/delaySeconds", IssueKind::MustNotBeNegative},
        ValidateCase{"DischargeAboveScale", [](AlarmConfig& c) { c.discharge.setpoint = 150; }, "discharge/setpoint",
                     IssueKind::TooLarge},
        ValidateCase{"BandPastZero", [](AlarmConfig& c) { c.positiveField.hysteresis = 2.0; },
                     "positiveField/hysteresis", IssueKind::HysteresisTooLarge}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SettingsTexts, IssueNamesTheFieldInEachLanguage)
{
    Issue issue;
    issue.key = "negativeField/setpoint";
    issue.kind = IssueKind::MustBeNegative;
    EXPECT_EQ(IssueText(issue, 0), "Hohes Feld (negativ): Grenzwert: muss negativ sein (unter 0).");
    EXPECT_EQ(IssueText(issue, 1), "High field (negative): Set-point: must be negative (below 0).");
    EXPECT_EQ(IssueText(issue, 2), "Champ élevé (négatif): Seuil: doit être négatif (sous 0).");
    issue.kind = IssueKind::TooLarge;
    issue.key = "discharge/setpoint";
    issue.limit = 99.9;
    EXPECT_NE(IssueText(issue, 0).find("99,9"), std::string::npos);
    EXPECT_NE(IssueText(issue, 1).find("99.9"), std::string::npos);
}

TEST(SettingsTexts, EveryTextExistsInThreeLanguages)
{
    namespace t = texts;
    const LocalText* all[] = {&t::DialogTitle, &t::GeneralGroup, &t::Ok, &t::Cancel, &t::Acknowledge,
                              &t::AcknowledgeDescription, &t::BannerName, &t::NoAlarm, &t::NoInstrumentAlarm, &t::Alarm, &t::Since,
                              &t::Peak, &t::Acknowledged, &t::NotAcknowledged, &t::LinkLost, &t::Silence,
                              &t::Invalid, &t::Problems, &t::Range, &t::SetPointLine};
    for (int lang = 0; lang < 3; ++lang) {
        for (const LocalText* text : all) {
            ASSERT_NE(text->In(lang), nullptr);
            EXPECT_NE(std::string(text->In(lang)), "") << text->Or(1) << " in " << lang;
        }
        for (AlarmKind kind : ALL_KINDS) EXPECT_FALSE(KindName(kind, lang).empty());
        for (const SwitchParam& p : SwitchParams()) EXPECT_FALSE(LabelText(p.label, lang).empty());
        for (const NumberParam& p : NumberParams()) EXPECT_FALSE(LabelText(p.label, lang).empty());
    }
    EXPECT_STRNE(t::Acknowledge.In(0), t::Acknowledge.In(1));
    EXPECT_STRNE(t::Acknowledge.In(2), t::Acknowledge.In(1));
}

}  // namespace
