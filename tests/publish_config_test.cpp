// The station service's command line and configuration file, the broker
// address, topic names and the desktop's [Mqtt] settings.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "publish/config.h"
#include "publish/desktop_settings.h"
#include "publish/texts.h"

namespace qp = quorel::publish;
using qp::ConfigProblem;

namespace {

qp::Outcome<qp::StationOptions> Parse(std::vector<const char*> args, int language = qp::kEnglish)
{
    args.insert(args.begin(), "quorel");
    return qp::ParseStationOptions(static_cast<int>(args.size()), args.data(), language);
}

}  // namespace

// ---- command line ----

TEST(StationOptions, ReadsEveryOptionInBothSpellings)
{
    const auto r = Parse({"--station", "--config", "/tmp/a.conf", "--port=/dev/ttyUSB1", "--broker",
                          "mqtt://broker.local:1884", "--prefix=site/quorel", "--name", "north"});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& o = r.value();
    EXPECT_EQ(o.mode, qp::RunMode::Station);
    EXPECT_EQ(o.configPath, "/tmp/a.conf");
    EXPECT_EQ(o.port, "/dev/ttyUSB1");
    EXPECT_EQ(o.broker, "mqtt://broker.local:1884");
    EXPECT_EQ(o.prefix, "site/quorel");
    EXPECT_EQ(o.name, "north");
}

TEST(StationOptions, ModesWithoutStationOptions)
{
    EXPECT_EQ(Parse({}).value().mode, qp::RunMode::Desktop);
    // The desktop program's own (and Qt's) arguments pass untouched.
    EXPECT_EQ(Parse({"-platform", "offscreen"}).value().mode, qp::RunMode::Desktop);
    EXPECT_EQ(Parse({"--help"}).value().mode, qp::RunMode::Help);
    EXPECT_EQ(Parse({"--station", "--bogus", "--help"}).value().mode, qp::RunMode::Help);
}

TEST(StationOptions, RefusesBadCommandLines)
{
    const struct {
        std::vector<const char*> args;
        ConfigProblem problem;
        const char* mentions;
    } cases[] = {
        {{"--station", "--bogus"}, ConfigProblem::UnknownOption, "--bogus"},
        {{"--station", "--bogus=1"}, ConfigProblem::UnknownOption, "--bogus"},
        {{"--station", "stray"}, ConfigProblem::UnexpectedArgument, "stray"},
        {{"--station", "--port"}, ConfigProblem::MissingValue, "--port"},
        {{"--station", "--port", "--name", "x"}, ConfigProblem::MissingValue, "--port"},
        {{"--station", "--broker="}, ConfigProblem::MissingValue, "--broker"},
        {{"--station", "--name", "a", "--name", "b"}, ConfigProblem::RepeatedOption, "--name"},
        {{"--station", "--station"}, ConfigProblem::RepeatedOption, "--station"},
        {{"--port", "/dev/ttyUSB0"}, ConfigProblem::NeedsStation, "--port"},
        {{"--station", "--name", "a\x1b[2Jb"}, ConfigProblem::BadValue, "--name"},
    };
    for (const auto& c : cases) {
        const auto r = Parse(c.args);
        ASSERT_FALSE(r.ok()) << c.mentions;
        EXPECT_EQ(r.error().problem, c.problem) << r.error().message;
        EXPECT_NE(r.error().message.find(c.mentions), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find('\x1b'), std::string::npos);
    }
    const std::string longValue(5000, 'x');
    EXPECT_EQ(Parse({"--station", "--name", longValue.c_str()}).error().problem, ConfigProblem::BadValue);
}

TEST(StationOptions, MessagesAndHelpInThreeLanguages)
{
    const auto de = Parse({"--station", "--x"}, qp::kGerman).error().message;
    const auto en = Parse({"--station", "--x"}, qp::kEnglish).error().message;
    const auto fr = Parse({"--station", "--x"}, qp::kFrench).error().message;
    EXPECT_NE(de, en);
    EXPECT_NE(fr, en);
    EXPECT_NE(de, fr);
    for (int lang : {qp::kGerman, qp::kEnglish, qp::kFrench}) {
        const std::string help = qp::StationHelpText(lang);
        for (const char* option : {"--station", "--config", "--port", "--broker", "--prefix", "--name", "--help",
                                   "/etc/quorel/station.conf"})
            EXPECT_NE(help.find(option), std::string::npos) << option << " in language " << lang;
    }
}

TEST(StationOptions, LanguageFromTheEnvironment)
{
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        int language;
    } cases[] = {
        {"", "", "de_DE.UTF-8", qp::kGerman},   {"", "", "fr_CH.UTF-8", qp::kFrench},
        {"", "", "C.UTF-8", qp::kEnglish},      {"", "", "", qp::kEnglish},
        {"", "fr_FR", "de_DE", qp::kFrench},     {"de_AT", "fr_FR", "C", qp::kGerman},
    };
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.all, 1);
        ::setenv("LC_MESSAGES", c.messages, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(qp::LanguageFromEnvironment(), c.language) << c.all << "/" << c.messages << "/" << c.lang;
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}

// ---- broker address ----

TEST(BrokerUrl, Accepted)
{
    const struct {
        const char* url;
        qp::BrokerAddress address;
    } cases[] = {
        {"mqtt://broker", {false, "broker", 1883}},
        {"mqtts://broker.example.org", {true, "broker.example.org", 8883}},
        {"MQTT://10.0.0.2:1884", {false, "10.0.0.2", 1884}},
        {"mqtts://[::1]:8884", {true, "::1", 8884}},
        {"mqtt://[fe80::1]", {false, "fe80::1", 1883}},
        {"mqtt://host:65535/", {false, "host", 65535}},
        {"mqtt://host:1", {false, "host", 1}},
    };
    for (const auto& c : cases) {
        const auto r = qp::ParseBrokerUrl(c.url, qp::kEnglish);
        ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().message;
        EXPECT_EQ(r.value(), c.address) << c.url;
    }
}

TEST(BrokerUrl, Refused)
{
    for (const char* url : {"", "broker:1883", "http://broker", "tcp://broker", "mqtt://", "mqtt://:1883",
                            "mqtt://host:0", "mqtt://host:65536", "mqtt://host:99999999999", "mqtt://host:-1",
                            "mqtt://host:", "mqtt://host:12ab", "mqtt://user:pw@host", "mqtt://host/path",
                            "mqtt://ho st", "mqtt://[::1", "mqtt://[zz]", "mqtt://[::1]x", "mqtt://-host",
                            "mqtt://a..b", "mqtt://host\n"}) {
        const auto r = qp::ParseBrokerUrl(url, qp::kEnglish);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().problem, ConfigProblem::BadBrokerUrl) << url;
    }
    // The password never echoes back from an address that carried one.
    EXPECT_EQ(qp::ParseBrokerUrl("mqtt://u:secret@h", qp::kEnglish).error().problem, ConfigProblem::BadBrokerUrl);
}

// ---- topics ----

TEST(TopicNames, TopicSafeName)
{
    const struct {
        const char* name;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {"Field north", "", "Field_north"},
        {"a/b+c#d", "", "a_b_c_d"},
        {"  lab\t\r\n 2 ", "", "lab_2"},
        {"M\xC3\xBCller", "", "M_ller"},
        {"$SYS", "", "SYS"},
        {"///", "EFM-2 SN 1234", "EFM-2_SN_1234"},
        {"", "", "quorel"},
        {"#+/", "\x01\x02", "quorel"},
        {"ok.name-1_x", "", "ok.name-1_x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp::TopicSafeName(c.name, c.fallback), c.expected) << c.name;
    const std::string longName(500, 'a');
    EXPECT_EQ(qp::TopicSafeName(longName, "").size(), qp::kMaxStationLength);
    // Whatever comes in, the result is one usable topic level.
    for (int c = 0; c < 256; ++c) {
        const std::string name = std::string("x") + static_cast<char>(c) + "y";
        EXPECT_FALSE(qp::CheckStationName(qp::TopicSafeName(name, ""), qp::kEnglish).has_value()) << c;
    }
}

TEST(TopicNames, OperatorGivenNamesAreChecked)
{
    for (const char* good : {"north", "Field north", "a.b-c_d"})
        EXPECT_FALSE(qp::CheckStationName(good, qp::kEnglish)) << good;
    for (const char* bad : {"", "a/b", "a+b", "a#", "$SYS", "a\tb"})
        EXPECT_EQ(qp::CheckStationName(bad, qp::kEnglish)->problem, ConfigProblem::BadTopic) << bad;
    for (const char* good : {"quorel", "site/quorel", "a/b/c"})
        EXPECT_FALSE(qp::CheckPrefix(good, qp::kEnglish)) << good;
    for (const char* bad : {"", "/quorel", "quorel/", "a//b", "a/+/b", "#", "$SYS/x", "a\nb"})
        EXPECT_EQ(qp::CheckPrefix(bad, qp::kEnglish)->problem, ConfigProblem::BadTopic) << bad;
}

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
    qp::Outcome<qp::StationConfig> load(const std::string& path, qp::StationOptions options = {})
    {
        options.mode = qp::RunMode::Station;
        options.configPath = path;
        return qp::LoadStationConfig(options, qp::kEnglish);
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
    qp::StationOptions o;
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
    qp::StationOptions o;
    o.broker = "mqtt://localhost";
    // An explicit file must exist; the default one may be missing.
    EXPECT_EQ(load(dir.filePath("missing.conf").toStdString(), o).error().problem, ConfigProblem::FileUnreadable);
    const auto r = qp::LoadStationConfig(o, qp::kEnglish);
    if (::access(qp::kDefaultStationConfig, F_OK) != 0) {
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r.value().mqtt.prefix, "quorel");
        EXPECT_EQ(r.value().mqtt.intervalSeconds, 1);
        EXPECT_EQ(r.value().mqtt.protocol, qp::MqttProtocol::V311);
        EXPECT_TRUE(r.value().configPath.empty());
    }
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
        {"[Station]\nprot = x\n", ConfigProblem::UnknownKey, "prot"},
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

// ---- desktop settings ----

TEST(DesktopSettings, RoundTripWithoutPassword)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorel.conf");
    qp::MqttConfig c;
    c.enabled = true;
    c.broker = "mqtts://broker:8884";
    c.prefix = "lab";
    c.station = "bench";
    c.user = "me";
    c.caFile = "/etc/ssl/ca.pem";
    c.intervalSeconds = 10;
    c.homeAssistant = true;
    c.protocol = qp::MqttProtocol::V5;
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue("Mqtt/password", "left by hand");
        qp::SaveDesktopMqttConfig(s, c);
    }
    QSettings s(path, QSettings::IniFormat);
    EXPECT_FALSE(s.contains("Mqtt/password"));
    const qp::MqttConfig back = qp::LoadDesktopMqttConfig(s);
    EXPECT_EQ(back.enabled, c.enabled);
    EXPECT_EQ(back.broker, c.broker);
    EXPECT_EQ(back.prefix, c.prefix);
    EXPECT_EQ(back.station, c.station);
    EXPECT_EQ(back.user, c.user);
    EXPECT_EQ(back.caFile, c.caFile);
    EXPECT_EQ(back.intervalSeconds, 10);
    EXPECT_TRUE(back.homeAssistant);
    EXPECT_EQ(back.protocol, qp::MqttProtocol::V5);
    EXPECT_EQ(s.value("Mqtt/protocol").toString(), "5");
}

TEST(DesktopSettings, BadStoredValuesFallBack)
{
    QTemporaryDir dir;
    QSettings s(dir.filePath("Quorel.conf"), QSettings::IniFormat);
    s.setValue("Mqtt/enabled", "perhaps");
    s.setValue("Mqtt/interval", 0);
    s.setValue("Mqtt/protocol", "9");
    s.setValue("Mqtt/broker", QString(5000, 'x'));
    s.setValue("Mqtt/prefix", QStringList{"a", "b"});
    qp::MqttConfig c = qp::LoadDesktopMqttConfig(s);
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.intervalSeconds, 1);
    EXPECT_EQ(c.protocol, qp::MqttProtocol::V311);
    EXPECT_EQ(c.prefix, "quorel");
    EXPECT_EQ(c.broker.size(), qp::kMaxValueLength);
    EXPECT_EQ(qp::CheckMqttConfig(c, qp::kEnglish)->problem, ConfigProblem::BadBrokerUrl);
}
