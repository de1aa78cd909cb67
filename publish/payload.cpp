#include "publish/payload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <ctime>

#include "publish/config.h"

namespace quorel::publish {
namespace {

// Text from the instrument or the operator: bounded, valid UTF-8 (invalid
// bytes become U+FFFD), JSON escapes the rest.
QString Text(const std::string& s)
{
    constexpr std::size_t kMax = 256;
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(std::min(s.size(), kMax)));
}

QJsonValue Number(const std::optional<double>& v)
{
    if (!v || !std::isfinite(*v))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(*v);
}

QJsonValue Integer(const std::optional<int>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue Time(std::int64_t utcMs)
{
    return utcMs > 0 ? QJsonValue(QString::fromStdString(IsoUtc(utcMs))) : QJsonValue(QJsonValue::Null);
}

std::string Compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

std::string IsoUtc(std::int64_t utcMs)
{
    std::int64_t seconds = utcMs / 1000;
    std::int64_t millis = utcMs % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr)
        return "1970-01-01T00:00:00.000Z";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buffer;
}

void ReadingAggregate::Channel::add(const quorel::Channel& c)
{
    value = c.value && std::isfinite(*c.value) ? c.value : std::nullopt;
    state = c.state;
    if (value) {
        min = min ? std::min(*min, *value) : *value;
        max = max ? std::max(*max, *value) : *value;
    }
}

void ReadingAggregate::add(const Reading& reading)
{
    if (count_ == 0) {
        firstNs_ = reading.time.monotonicNs;
        firstUtcMs_ = reading.time.utcMs;
    }
    ++count_;
    lastUtcMs_ = reading.time.utcMs;
    negative_.add(reading.negativeField);
    positive_.add(reading.positiveField);
    discharge_.add(reading.discharge);
    if (reading.climateRead) {
        climateKnown_ = true;
        usbVoltage_ = reading.usbVoltage;
        temperature_ = reading.temperature;
        humidity_ = reading.humidity;
    }
}

std::string ReadingAggregate::take()
{
    auto channel = [](const Channel& c) {
        QJsonObject o;
        o["value"] = Number(c.value);
        o["min"] = Number(c.min);
        o["max"] = Number(c.max);
        o["state"] = Integer(c.state);
        return o;
    };
    QJsonObject o;
    o["time"] = Time(lastUtcMs_);
    o["from"] = Time(firstUtcMs_);
    o["count"] = count_;
    o["negativeField"] = channel(negative_);
    o["positiveField"] = channel(positive_);
    o["discharge"] = channel(discharge_);
    o["temperature"] = Number(climateKnown_ ? temperature_ : std::nullopt);
    o["humidity"] = Number(climateKnown_ ? humidity_ : std::nullopt);
    o["usbVoltage"] = Number(climateKnown_ ? usbVoltage_ : std::nullopt);
    std::string body = Compact(o);
    negative_ = positive_ = discharge_ = Channel{};
    count_ = 0;
    return body;
}

std::string AlarmsJson(const std::vector<PublishedAlarm>& alarms, std::int64_t utcMs)
{
    QJsonObject list;
    for (const auto& a : alarms) {
        QJsonObject o;
        o["active"] = a.active;
        o["since"] = Time(a.sinceUtcMs);
        o["peak"] = Number(a.peak);
        o["acknowledged"] = a.acknowledged;
        list[Text(a.key)] = o;
    }
    QJsonObject o;
    o["time"] = Time(utcMs);
    o["alarms"] = list;
    return Compact(o);
}

std::string IdentityJson(const Identity& identity)
{
    QJsonObject o;
    o["time"] = Time(identity.time.utcMs);
    o["id"] = Text(identity.id);
    o["port"] = Text(identity.port);
    return Compact(o);
}

std::string LocationJson(double latitude, double longitude, const std::string& label)
{
    QJsonObject o;
    o["latitude"] = latitude;
    o["longitude"] = longitude;
    if (!label.empty())
        o["label"] = Text(label);
    return Compact(o);
}

std::string SettingsJson(const DeviceSettings& settings)
{
    QJsonObject o;
    o["time"] = Time(settings.time.utcMs);
    o["name"] = Text(settings.name);
    o["timeZone"] = Integer(settings.timeZone);
    o["summerTime"] = settings.summerTime;
    return Compact(o);
}

std::string InstrumentJson(const char* state, std::int64_t utcMs, const std::string& title,
                           const std::string& message)
{
    QJsonObject o;
    o["state"] = QString::fromLatin1(state);
    o["time"] = Time(utcMs);
    if (!title.empty() || !message.empty()) {
        o["title"] = Text(title);
        o["message"] = Text(message);
    }
    return Compact(o);
}

namespace {

QJsonObject DeviceBlock(const std::string& station, const std::string& model, const std::string& softwareVersion)
{
    QJsonObject device;
    device["identifiers"] = QJsonArray{QString::fromStdString("quorel_" + TopicSafeName(station, ""))};
    device["name"] = Text("Quorel " + station);
    device["manufacturer"] = QStringLiteral("Kelmo");
    if (!model.empty())
        device["model"] = Text(model);
    if (!softwareVersion.empty())
        device["sw_version"] = Text(softwareVersion);
    return device;
}

QJsonObject Entity(const std::string& baseTopic, const std::string& station, const std::string& id,
                   const char* name)
{
    QJsonObject o;
    const std::string unique = "quorel_" + TopicSafeName(station, "") + "_" + id;
    o["name"] = QString::fromUtf8(name);
    o["unique_id"] = QString::fromStdString(unique);
    o["object_id"] = QString::fromStdString(unique);
    o["availability_topic"] = Text(baseTopic + "/status");
    o["payload_available"] = QStringLiteral("online");
    o["payload_not_available"] = QStringLiteral("offline");
    return o;
}

}  // namespace

std::vector<DiscoveryMessage> HomeAssistantDiscovery(const std::string& baseTopic, const std::string& station,
                                                     const std::string& model, const std::string& softwareVersion)
{
    struct Sensor {
        const char* id;
        const char* name;
        const char* path;  // into the readings body
        const char* unit;
        const char* deviceClass;
    };
    static const Sensor kSensors[] = {
        {"negative_field", "Negative field", "negativeField.value", "kV/m", nullptr},
        {"positive_field", "Positive field", "positiveField.value", "kV/m", nullptr},
        {"discharge", "Discharge", "discharge.value", nullptr, nullptr},
        {"temperature", "Temperature", "temperature", "°C", "temperature"},
        {"humidity", "Humidity", "humidity", "%", "humidity"},
        {"usb_voltage", "USB voltage", "usbVoltage", "V", "voltage"},
    };
    const QJsonObject device = DeviceBlock(station, model, softwareVersion);
    std::vector<DiscoveryMessage> out;
    for (const auto& s : kSensors) {
        QJsonObject o = Entity(baseTopic, station, s.id, s.name);
        o["state_topic"] = Text(baseTopic + "/readings");
        o["value_template"] = QString::fromStdString(std::string("{{ value_json.") + s.path + " }}");
        o["state_class"] = QStringLiteral("measurement");
        if (s.unit)
            o["unit_of_measurement"] = QString::fromUtf8(s.unit);
        if (s.deviceClass)
            o["device_class"] = QString::fromLatin1(s.deviceClass);
        o["device"] = device;
        out.push_back({"homeassistant/sensor/quorel_" + TopicSafeName(station, "") + "_" + s.id + "/config",
                       Compact(o)});
    }
    QJsonObject link = Entity(baseTopic, station, "instrument", "Instrument connected");
    link["state_topic"] = Text(baseTopic + "/instrument");
    link["value_template"] = QStringLiteral("{{ 'ON' if value_json.state == 'connected' else 'OFF' }}");
    link["device_class"] = QStringLiteral("connectivity");
    link["device"] = device;
    out.push_back({"homeassistant/binary_sensor/quorel_" + TopicSafeName(station, "") + "_instrument/config",
                   Compact(link)});
    return out;
}

DiscoveryMessage HomeAssistantAlarmDiscovery(const std::string& baseTopic, const std::string& station,
                                             const std::string& alarmKey)
{
    const std::string id = "alarm_" + TopicSafeName(alarmKey, "alarm");
    QJsonObject o = Entity(baseTopic, station, id, "Alarm");
    o["name"] = Text("Alarm " + alarmKey);
    o["state_topic"] = Text(baseTopic + "/alarms");
    // The key goes into the template as a JSON string literal: quotes and
    // backslashes in it stay inside the literal.
    QString key = QString::fromUtf8(QJsonDocument(QJsonArray{Text(alarmKey)}).toJson(QJsonDocument::Compact));
    key = key.mid(1, key.size() - 2);
    o["value_template"] =
        QStringLiteral("{{ 'ON' if value_json.alarms[%1] is defined and value_json.alarms[%1].active else 'OFF' }}")
            .arg(key);
    o["device_class"] = QStringLiteral("problem");
    o["device"] = DeviceBlock(station, "", "");
    return {"homeassistant/binary_sensor/quorel_" + TopicSafeName(station, "") + "_" + id + "/config", Compact(o)};
}

}  // namespace quorel::publish
