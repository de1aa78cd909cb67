#include "publish/desktop_settings.h"

namespace quorel::publish {
namespace {

std::string Bounded(const QVariant& v, const std::string& fallback)
{
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return fallback;
    std::string s = v.toString().toStdString();
    if (s.size() > kMaxValueLength)
        s.resize(kMaxValueLength);
    return s;
}

}  // namespace

MqttConfig LoadDesktopMqttConfig(QSettings& settings)
{
    MqttConfig c;
    settings.beginGroup(QStringLiteral("Mqtt"));
    c.enabled = ParseBool(Bounded(settings.value("enabled"), "false")).value_or(false);
    c.broker = Bounded(settings.value("broker"), "");
    c.prefix = Bounded(settings.value("prefix"), c.prefix);
    c.station = Bounded(settings.value("station"), "");
    c.user = Bounded(settings.value("user"), "");
    c.caFile = Bounded(settings.value("caFile"), "");
    bool ok = false;
    const int interval = settings.value("interval").toInt(&ok);
    if (ok && interval >= kMinInterval && interval <= kMaxInterval)
        c.intervalSeconds = interval;
    c.homeAssistant = ParseBool(Bounded(settings.value("homeAssistant"), "false")).value_or(false);
    c.protocol = ParseProtocol(Bounded(settings.value("protocol"), "3.1.1")).value_or(MqttProtocol::V311);
    settings.endGroup();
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
