// The station service's configuration file with the command line over it.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "alarms/alarm_settings.h"
#include "alarms/warning_config.h"
#include "app/common/known_keys.h"
#include "app/common/station_config.h"
#include "base/checked_settings.h"
#include "console/settings.h"
#include "notify/settings.h"
#include "publish/desktop_settings.h"
#include "publish/texts.h"

namespace qp = quorel::publish;
using quorel::ConfigProblem;

// ---- configuration file ----

class StationConfigFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    quorel::Outcome<quorel::StationConfig> load(const std::string& path, quorel::StationOptions options = {})
    {
        options.mode = quorel::RunMode::Station;
        options.configPath = path;
        return quorel::LoadStationConfig(options, qp::kEnglish);
    }

    QTemporaryDir dir;
};

TEST_F(StationConfigFile, ReadsAllKeysAndLeavesOtherGroups)
{
    write("password", "s3cret pass\n");
    write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    const auto path = write("station.conf",
                            "# station\n"
                            "[Station]\n"
                            "port = /dev/ttyUSB2\n"
                            "name = \"Field north\"\n"
                            "\n"
                            "[History]\n"
                            "whatever = 1\n"
                            "[Mqtt]\n"
                            "enabled = yes\n"
                            "broker = mqtts://broker.local\n"
                            "prefix = site/quorel\n"
                            "user = station1\n"
                            "credentials = password\n"
                            "caFile = ca.pem\n"
                            "interval = 5\n"
                            "homeAssistant = true\n"
                            "protocol = 5\n"
                            "[Alarms]\n"
                            "anything = goes\n");
    const auto r = load(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& c = r.value();
    EXPECT_EQ(c.port, "/dev/ttyUSB2");
    EXPECT_EQ(c.name, "Field north");
    EXPECT_TRUE(c.mqtt.enabled);
    EXPECT_EQ(c.mqtt.address, (qp::BrokerAddress{true, "broker.local", 8883}));
    EXPECT_EQ(c.mqtt.prefix, "site/quorel");
    EXPECT_EQ(c.mqtt.station, "Field_north");  // from [Station] name
    EXPECT_EQ(c.mqtt.user, "station1");
    EXPECT_EQ(c.password.reveal(), "s3cret pass");
    EXPECT_EQ(c.mqtt.caFile, dir.filePath("ca.pem").toStdString());
    EXPECT_EQ(c.mqtt.intervalSeconds, 5);
    EXPECT_TRUE(c.mqtt.homeAssistant);
    EXPECT_EQ(c.mqtt.protocol, qp::MqttProtocol::V5);
}

TEST_F(StationConfigFile, CommandLineOverridesTheFile)
{
    const auto path = write("station.conf",
                            "[Station]\nport=/dev/ttyUSB0\nname=south\n"
                            "[Mqtt]\nenabled=false\nbroker=mqtt://old\nprefix=old\nstation=oldname\n");
    quorel::StationOptions o;
    o.port = "/dev/ttyUSB9";
    o.broker = "mqtt://127.0.0.1:1999";
    o.prefix = "new/prefix";
    o.name = "east";
    const auto r = load(path, o);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().port, "/dev/ttyUSB9");
    EXPECT_EQ(r.value().name, "east");
    EXPECT_EQ(r.value().mqtt.station, "east");
    EXPECT_TRUE(r.value().mqtt.enabled);  // --broker enables publishing
    EXPECT_EQ(r.value().mqtt.address, (qp::BrokerAddress{false, "127.0.0.1", 1999}));
    EXPECT_EQ(r.value().mqtt.prefix, "new/prefix");
}

TEST_F(StationConfigFile, DefaultsWithoutAFile)
{
    quorel::StationOptions o;
    o.broker = "mqtt://localhost";
    // An explicit file must exist; the default one may be missing.
    EXPECT_EQ(load(dir.filePath("missing.conf").toStdString(), o).error().problem, ConfigProblem::FileUnreadable);
    const auto r = quorel::LoadStationConfig(o, qp::kEnglish);
    if (::access(quorel::DefaultStationConfig().c_str(), F_OK) != 0) {
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r.value().mqtt.prefix, "quorel");
        EXPECT_EQ(r.value().mqtt.intervalSeconds, 1);
        EXPECT_EQ(r.value().mqtt.protocol, qp::MqttProtocol::V311);
        EXPECT_TRUE(r.value().configPath.empty());
    }
}

TEST(StationConfigDefault, TheInstallationsOwnFile)
{
    // The program reads the configuration installed with it, whatever the
    // prefix; the package's /usr keeps it in /etc.
    const struct {
        const char* program;
        const char* sysconfDir;
        const char* config;
    } cases[] = {
        {"/usr/bin/quorel-station", "etc", "/etc/quorel/station.conf"},
        {"/usr/local/bin/quorel-station", "etc", "/usr/local/etc/quorel/station.conf"},
        {"/home/ann/.local/bin/quorel-station", "etc", "/home/ann/.local/etc/quorel/station.conf"},
        {"/opt/quorel/bin/../bin/quorel", "etc", "/opt/quorel/etc/quorel/station.conf"},
        {"/opt/quorel/bin/quorel-station", "config", "/opt/quorel/config/quorel/station.conf"},
        {"/opt/quorel/bin/quorel-station", "/srv/etc", "/srv/etc/quorel/station.conf"},
        {"/quorel-station", "etc", "/etc/quorel/station.conf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorel::InstalledStationConfig(c.program, c.sysconfDir), c.config) << c.program << " " << c.sysconfDir;
}

TEST_F(StationConfigFile, RefusedFiles)
{
    write("open-password", "pw\n", 0644);
    write("group-password", "pw\n", 0640);
    write("two-lines", "pw\nmore\n", 0600);
    write("empty-password", "\n", 0600);
    const struct {
        const char* text;
        ConfigProblem problem;
        const char* mentions;
    } cases[] = {
        {"[Station]\nport\n", ConfigProblem::FileSyntax, "line 2"},
        {"[Station\n", ConfigProblem::FileSyntax, "line 1"},
        {"[Station]\nprot = x\n", ConfigProblem::UnknownKey, "prot\" in [Station] (did you mean [Station] port?)"},
        {"[Mqtt]\nCAfile = x\n", ConfigProblem::UnknownKey, "(did you mean [Mqtt] caFile?)"},
        {"[Station]\nname = a\nname = b\n", ConfigProblem::RepeatedKey, "line 3"},
        {"[Mqtt]\nenabled = maybe\n", ConfigProblem::BadValue, "enabled"},
        {"[Mqtt]\ninterval = 0\n", ConfigProblem::BadValue, "interval"},
        {"[Mqtt]\ninterval = 3601\n", ConfigProblem::BadValue, "interval"},
        {"[Mqtt]\ninterval = 1x\n", ConfigProblem::BadValue, "interval"},
        {"[Mqtt]\nprotocol = 4\n", ConfigProblem::BadValue, "protocol"},
        {"[Mqtt]\nenabled = true\n", ConfigProblem::MissingBroker, "broker"},
        {"[Mqtt]\nbroker = mqtt://h:70000\n", ConfigProblem::BadBrokerUrl, "65535"},
        {"[Mqtt]\nbroker = ftp://h\n", ConfigProblem::BadBrokerUrl, "ftp://h"},
        {"[Mqtt]\nbroker = mqtt://\n", ConfigProblem::BadBrokerUrl, "host"},
        {"[Mqtt]\nprefix = a/#\n", ConfigProblem::BadTopic, "a/#"},
        {"[Mqtt]\nstation = a/b\n", ConfigProblem::BadTopic, "a/b"},
        {"[Mqtt]\nbroker = mqtt://h\ncaFile = ca.pem\n", ConfigProblem::BadValue, "mqtts"},
        {"[Mqtt]\nbroker = mqtt://h\ncredentials = x\n", ConfigProblem::BadValue, "user"},
        {"[Mqtt]\nenabled=true\nbroker = mqtts://h\ncaFile = nowhere.pem\n", ConfigProblem::FileUnreadable,
         "nowhere.pem"},
        {"[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=open-password\n",
         ConfigProblem::CredentialsExposed, "open-password"},
        {"[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=group-password\n",
         ConfigProblem::CredentialsExposed, "chmod 600"},
        {"[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=.\n", ConfigProblem::CredentialsExposed,
         "regular"},
        {"[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=two-lines\n",
         ConfigProblem::CredentialsInvalid, "one line"},
        {"[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=empty-password\n",
         ConfigProblem::CredentialsInvalid, "one line"},
        {"[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=none\n", ConfigProblem::FileUnreadable,
         "none"},
    };
    for (const auto& c : cases) {
        const auto r = load(write("station.conf", c.text));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().problem, c.problem) << c.text << " -> " << r.error().message;
        EXPECT_NE(r.error().message.find(c.mentions), std::string::npos) << r.error().message;
    }
}

TEST_F(StationConfigFile, BoundsOnFileAndLines)
{
    EXPECT_EQ(load(write("big.conf", std::string(70 * 1024, '#'))).error().problem, ConfigProblem::FileTooLarge);
    EXPECT_EQ(load(write("line.conf", "[Station]\nname=" + std::string(5000, 'a') + "\n")).error().problem,
              ConfigProblem::FileSyntax);
    EXPECT_EQ(load(dir.path().toStdString()).error().problem, ConfigProblem::FileUnreadable);
    EXPECT_EQ(load(write("unreadable.conf", "[Station]\n", 0000)).ok(), ::geteuid() == 0);
}

TEST_F(StationConfigFile, CredentialsStayOutOfMessages)
{
    write("pw", "topsecret\n", 0644);
    const auto r = load(write("station.conf", "[Mqtt]\nenabled=true\nbroker=mqtt://h\nuser=u\ncredentials=pw\n"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.find("topsecret"), std::string::npos);
}


// ---- keys and groups the programs do not read ----

class UnknownSettingsTest : public StationConfigFile {
protected:
    // What the station says of the file `text`, a line each, in `lang`.
    std::vector<std::string> unknownIn(const std::string& text, const KnownSettings& known,
                                       int lang = qp::kEnglish)
    {
        QSettings file(QString::fromStdString(write("typo.conf", text)), QSettings::IniFormat);
        return RefusedTexts(UnknownSettings(file, known), lang);
    }
};

TEST_F(UnknownSettingsTest, TyposAreNamedWithTheKeyTheyResemble)
{
    const struct {
        const char* text;
        std::vector<std::string> said;
    } cases[] = {
        // A key without its sub-group, in the right group.
        {"[Alarms]\nstuckMinutes = 1\n",
         {"[Alarms] stuckMinutes: unknown key, ignored (did you mean [Alarms] station/stuckMinutes?)."}},
        // A near miss, both ways QSettings writes a sub-key.
        {"[Alarms]\nstation/stukMinutes = 1\nstation\\silenceSecond = 3\n",
         {"[Alarms] station/silenceSecond: unknown key, ignored (did you mean [Alarms] station/silenceSeconds?).",
          "[Alarms] station/stukMinutes: unknown key, ignored (did you mean [Alarms] station/stuckMinutes?)."}},
        // Case does not hide a key.
        {"[Warning]\nRadiuskm = 5\n", {"[Warning] Radiuskm: unknown key, ignored (did you mean [Warning] radiusKm?)."}},
        // A known key in the wrong group.
        {"[Alarms]\nradiusKm = 5\n", {"[Alarms] radiusKm: unknown key, ignored (did you mean [Warning] radiusKm?)."}},
        {"[History]\nheartbeatHours = 5\n",
         {"[History] heartbeatHours: unknown key, ignored (did you mean [Notify] heartbeatHours?)."}},
        // An unknown group, once for all its keys.
        {"[Warnung]\nenabled = false\nradiusKm = 3\n", {"[Warnung]: unknown group, ignored (did you mean [Warning]?)."}},
        {"[notify]\nntfyUrl = https://ntfy.sh/x\n", {"[notify]: unknown group, ignored (did you mean [Notify]?)."}},
        // Nothing near: no guess.
        {"[Alarms]\ncolour = blue\n", {"[Alarms] colour: unknown key, ignored."}},
        {"[Appearance]\ntheme = dark\n", {"[Appearance]: unknown group, ignored."}},
        // A key before any group is no key of the station's.
        {"name = north\n[Station]\nname = north\n",
         {"[General] name: unknown key, ignored (did you mean [Station] name?)."}},
        // A comment holding an '=' is no key (QSettings would read one).
        {"[Alarms]\n# sound = true rings\nsound = true\n", {}},
        // Two swapped letters are one typo.
        {"[Warning]\nraidusKm = 5\n", {"[Warning] raidusKm: unknown key, ignored (did you mean [Warning] radiusKm?)."}},
        // Known keys are not named.
        {"[Alarms]\nstation/stuckMinutes = 1\nsound = true\n[Warning]\nenabled = false\n[History]\ndatabase = x\n"
         "[Notify]\nsend/allClear = false\n",
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(unknownIn(c.text, quorel::StationKnownSettings()), c.said) << c.text;

    // In the three languages.
    const std::string typo = "[Alarms]\nstuckMinutes = 1\n[Warnung]\nx = 1\n";
    EXPECT_EQ(unknownIn(typo, quorel::StationKnownSettings(), qp::kGerman),
              (std::vector<std::string>{
                  "[Alarms] stuckMinutes: unbekannter Schlüssel, übergangen (gemeint: [Alarms] station/stuckMinutes?).",
                  "[Warnung]: unbekannte Gruppe, übergangen (gemeint: [Warning]?)."}));
    EXPECT_EQ(unknownIn(typo, quorel::StationKnownSettings(), qp::kFrench),
              (std::vector<std::string>{
                  "[Alarms] stuckMinutes : clé inconnue, ignorée (vouliez-vous dire [Alarms] station/stuckMinutes ?).",
                  "[Warnung] : groupe inconnu, ignoré (vouliez-vous dire [Warning] ?)."}));
}

TEST_F(UnknownSettingsTest, ManyUnknownKeysAreBoundedAndControlCharactersShowAsMarks)
{
    std::string text = "[Alarms]\n";
    for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + " = 1\n";
    EXPECT_EQ(unknownIn(text, quorel::StationKnownSettings()).size(), KnownSettings::kMaxNamed);
    const KnownSettings tiny(std::vector<KnownGroup>{{"Site", {"name"}}});
    EXPECT_EQ(tiny.unknown({"Site/na\tme"}).at(0).key, "na\tme");
    EXPECT_EQ(RefusedText(tiny.unknown({"Site/na\tme"}).at(0), qp::kEnglish),
              "[Site] na?me: unknown key, ignored (did you mean [Site] name?).");
    EXPECT_EQ(tiny.unknown({"Site/" + std::string(300, 'x')}).at(0).key.size(), 64u + std::string("…").size());
}

// Every key each program writes or ships is in its table: the station's
// shipped file, the desktop's dialogs' saves.
TEST_F(UnknownSettingsTest, EveryKeyTheProgramsWriteIsKnown)
{
    const char* source = std::getenv("QUOREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    QSettings shipped(QString::fromUtf8(source) + "/packaging/station.conf", QSettings::IniFormat);
    ASSERT_GT(shipped.allKeys().size(), 50);
    EXPECT_EQ(RefusedTexts(UnknownSettings(shipped, quorel::StationKnownSettings()), qp::kEnglish),
              std::vector<std::string>{});

    QSettings desktop(QString::fromStdString(write("desktop.conf", "")), QSettings::IniFormat);
    desktop.setValue("Language", "EN");
    desktop.setValue("defaultWebPin", "1234");
    desktop.setValue("Station/latitude", "48.1");
    desktop.setValue("Station/longitude", "11.5");
    desktop.setValue("History/keepDays", 30);
    desktop.setValue("History/fullRateDays", 7);
    quorel::alarms::SaveAlarmSettings(desktop, {});
    quorel::alarms::SaveWarningSettings(desktop, {});
    quorel::notify::SaveNotifySettings(desktop, {});
    qp::SaveDesktopMqttConfig(desktop, {});
    quorel::console::SaveConsoleSettings(desktop, {}, "other");
    desktop.sync();
    EXPECT_GT(desktop.allKeys().size(), 50);
    EXPECT_EQ(RefusedTexts(UnknownSettings(desktop, quorel::DesktopKnownSettings()), qp::kEnglish),
              std::vector<std::string>{});
    // The station's own keys are no desktop keys.
    EXPECT_FALSE(quorel::DesktopKnownSettings().knows("Mqtt", "credentials"));
    EXPECT_FALSE(quorel::DesktopKnownSettings().knows("History", "database"));
}
