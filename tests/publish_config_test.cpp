// The broker address, topic names, the publishing settings check and the
// desktop's [Mqtt] settings.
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

TEST(Texts, LanguageFromTheEnvironment)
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
        {"///", "Mill 2 SN 1234", "Mill_2_SN_1234"},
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
    for (const char* good : {"north", "Field north", "a.b-c_d", "north@roof"})
        EXPECT_FALSE(qp::CheckStationName(good, qp::kEnglish)) << good;
    for (const char* bad : {"", "a/b", "a+b", "a#", "$SYS", "a\tb", "@site"})
        EXPECT_EQ(qp::CheckStationName(bad, qp::kEnglish)->problem, ConfigProblem::BadTopic) << bad;
    for (const char* good : {"quorel", "site/quorel", "a/b/c"})
        EXPECT_FALSE(qp::CheckPrefix(good, qp::kEnglish)) << good;
    for (const char* bad : {"", "/quorel", "quorel/", "a//b", "a/+/b", "#", "$SYS/x", "a\nb"})
        EXPECT_EQ(qp::CheckPrefix(bad, qp::kEnglish)->problem, ConfigProblem::BadTopic) << bad;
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
