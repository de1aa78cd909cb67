#include "publish/desktop_settings.h"

#include "base/checked_settings.h"
#include "base/text.h"

namespace quorel::publish {
namespace {

const LocalText protocolReason{{"3.1.1 oder 5", "3.1.1 or 5", "3.1.1 ou 5"}};
const LocalText switchReason{{"true oder false", "true or false", "true ou false"}};

bool Switch(CheckedSettings& group, const char* key, bool fallback)
{
    const auto text = group.Text(key);
    if (!text)
        return fallback;
    if (const auto parsed = ParseBool(*text))
        return *parsed;
    group.Refuse(key, *text, fallback ? "true" : "false", [](int lang) { return std::string(switchReason.Or(lang)); });
    return fallback;
}

// A text cut to kMaxValueLength; a list (a comma in the file) is no text
// here and keeps the default.
std::string Bounded(QSettings& settings, CheckedSettings& group, const char* key, const std::string& fallback)
{
    const auto text = group.Text(key, kMaxValueLength);
    if (!text)
        return fallback;
    if (settings.value(QString::fromUtf8(key)).typeId() == QMetaType::QStringList) {
        group.Refuse(key, *text, "\"" + fallback + "\"");
        return fallback;
    }
    std::string s = *text;
    if (s.size() > kMaxValueLength)
        s.resize(kMaxValueLength);
    return s;
}

}  // namespace

MqttConfig LoadDesktopMqttConfig(QSettings& settings, std::vector<RefusedSetting>* refused, int lang)
{
    MqttConfig c;
    std::vector<RefusedSetting> found;
    {
        CheckedSettings group(settings, "Mqtt", found, lang);
        c.enabled = Switch(group, "enabled", false);
        c.broker = Bounded(settings, group, "broker", "");
        c.prefix = Bounded(settings, group, "prefix", c.prefix);
        c.station = Bounded(settings, group, "station", "");
        c.user = Bounded(settings, group, "user", "");
        c.caFile = Bounded(settings, group, "caFile", "");
        c.intervalSeconds = group.Int("interval", kMinInterval, kMaxInterval, c.intervalSeconds);
        c.homeAssistant = Switch(group, "homeAssistant", false);
        if (const auto protocol = group.Text("protocol")) {
            if (const auto parsed = ParseProtocol(*protocol))
                c.protocol = *parsed;
            else
                group.Refuse("protocol", *protocol, ProtocolName(c.protocol),
                             [](int shown) { return std::string(protocolReason.Or(shown)); });
        }
    }
    if (refused != nullptr)
        refused->insert(refused->end(), found.begin(), found.end());
    return c;
}

void SaveDesktopMqttConfig(QSettings& settings, const MqttConfig& c)
{
    settings.beginGroup(QStringLiteral("Mqtt"));
    settings.setValue("enabled", c.enabled);
    settings.setValue("broker", QString::fromStdString(c.broker));
    settings.setValue("prefix", QString::fromStdString(c.prefix));
    settings.setValue("station", QString::fromStdString(c.station));
    settings.setValue("user", QString::fromStdString(c.user));
    settings.setValue("caFile", QString::fromStdString(c.caFile));
    settings.setValue("interval", c.intervalSeconds);
    settings.setValue("homeAssistant", c.homeAssistant);
    settings.setValue("protocol", QString::fromLatin1(ProtocolName(c.protocol)));
    settings.remove("password");  // never kept here; drop one written by hand
    settings.endGroup();
}

}  // namespace quorel::publish

#include "publish/password_store.h"
#include "publish/texts.h"

namespace quorel::publish {

std::string PasswordAccount(const MqttConfig& config)
{
    MqttConfig c = config;
    const auto address = ParseBrokerUrl(c.broker, kEnglish);
    const std::string host = address.ok() ? address.value().host + ":" + std::to_string(address.value().port)
                                          : c.broker;
    return std::string(address.ok() && address.value().tls ? "mqtts://" : "mqtt://") + c.user + "@" + host;
}

}  // namespace quorel::publish
