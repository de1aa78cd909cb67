#include "publish/payload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/strings.h"
#include "base/text.h"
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
    negative_.add({quorel::SignedNegativeField(reading.negativeField.value), reading.negativeField.state});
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
        if (a.withReason) o["reason"] = a.reason.empty() ? QJsonValue() : QJsonValue(Text(a.reason));
        list[Text(a.key)] = o;
    }
    QJsonObject o;
    o["time"] = Time(utcMs);
    o["alarms"] = list;
    return Compact(o);
}

std::string WarningJson(const PublishedWarning& w, std::int64_t utcMs)
{
    QJsonObject o;
    o["time"] = Time(utcMs);
    o["level"] = w.level;
    o["since"] = Time(w.sinceUtcMs);
    o["reason"] = w.level > 0 ? QJsonValue(Text(w.reason)) : QJsonValue(QJsonValue::Null);
    o["clearsIn"] = Integer(w.level > 0 ? w.clearsIn : std::nullopt);
    o["flashes10min"] = w.flashes10min;
    o["nearestFlash"] = w.nearestFlash.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(w.nearestFlash));
    o["blind"] = w.blind;
    if (w.storm) {
        // Whole degrees, tenths of kilometres and of minutes: what the place
        // of a cell is good for.
        const auto round = [](const std::optional<double>& v, double unit) -> std::optional<double> {
            if (!v || !std::isfinite(*v)) return std::nullopt;
            return std::round(*v / unit) * unit;
        };
        QJsonObject storm;
        storm["bearingDeg"] = Number(round(w.storm->bearingDeg, 1));
        storm["distanceKm"] = Number(round(w.storm->distanceKm, 0.1));
        storm["motion"] = Text(w.storm->motion);
        storm["speedKmh"] = Number(round(w.storm->speedKmh, 0.1));
        storm["arrivalMin"] = Number(round(w.storm->arrivalMin, 0.1));
        o["storm"] = storm;
    } else {
        o["storm"] = QJsonValue(QJsonValue::Null);
    }
    return Compact(o);
}

std::string LightningJson(const PublishedLightning& feed, std::int64_t utcMs)
{
    QJsonObject o;
    o["time"] = Time(utcMs);
    o["state"] = Text(feed.state);
    o["since"] = Time(feed.sinceUtcMs);
    o["reason"] = feed.reason.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(feed.reason));
    o["flashes10min"] = feed.flashes10min;
    o["dropped"] = static_cast<qint64>(feed.dropped);
    return Compact(o);
}

std::string FlashJson(const PublishedFlash& flash)
{
    QJsonObject o;
    o["time"] = Time(flash.utcMs);
    o["stepKvPerM"] = std::round(flash.stepKvPerM * 100) / 100;
    o["distance"] = Text(flash.distance);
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

QJsonObject DeviceBlock(const DiscoveryContext& c)
{
    QJsonObject device;
    device["identifiers"] = QJsonArray{QString::fromStdString("quorel_" + TopicSafeName(c.station, ""))};
    device["name"] = Text("Quorel " + c.station);
    device["manufacturer"] = QStringLiteral("Kelmo");
    if (!c.model.empty())
        device["model"] = Text(c.model);
    if (!c.softwareVersion.empty())
        device["sw_version"] = Text(c.softwareVersion);
    return device;
}

QJsonObject StatusAvailability(const DiscoveryContext& c)
{
    QJsonObject status;
    status["topic"] = Text(c.baseTopic + "/status");
    status["payload_available"] = QStringLiteral("online");
    status["payload_not_available"] = QStringLiteral("offline");
    return status;
}

std::string UniqueId(const DiscoveryContext& c, const std::string& id)
{
    return "quorel_" + TopicSafeName(c.station, "") + "_" + id;
}

// An entity id's object part: lower-case letters, digits and single '_'.
std::string EntitySlug(const std::string& unique)
{
    std::string out;
    for (char c : Lower(unique)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
            out.push_back(c);
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

// `domain` is "sensor" or "binary_sensor"; availability from the status
// topic, and with `needsInstrument` from the instrument's link as well.
QJsonObject Entity(const DiscoveryContext& c, const char* domain, const std::string& id, const std::string& name,
                   bool needsInstrument)
{
    QJsonObject o;
    const std::string unique = UniqueId(c, id);
    o["name"] = Text(name);
    o["unique_id"] = QString::fromStdString(unique);
    o["default_entity_id"] = QString::fromStdString(std::string(domain) + "." + EntitySlug(unique));
    QJsonArray availability{StatusAvailability(c)};
    if (needsInstrument) {
        QJsonObject link;
        link["topic"] = Text(c.baseTopic + "/instrument");
        link["value_template"] = QStringLiteral("{{ 'online' if value_json.state == 'connected' else 'offline' }}");
        availability.append(link);
        o["availability_mode"] = QStringLiteral("all");
    }
    o["availability"] = availability;
    o["device"] = DeviceBlock(c);
    return o;
}

// A sensor of the lightning warning: available while the program is online
// and the warning sees, or holds a level it saw. A station without readings
// (the instrument unplugged, closed or silent) says nothing about lightning,
// so its level 0 is unknown rather than clear.
QJsonObject WarningEntity(const DiscoveryContext& c, const std::string& id, const std::string& name)
{
    QJsonObject o = Entity(c, "sensor", id, name, false);
    o["state_topic"] = Text(c.baseTopic + "/warning");
    QJsonObject seeing;
    seeing["topic"] = Text(c.baseTopic + "/warning");
    seeing["value_template"] = QString::fromLatin1(kWarningAvailability);
    QJsonArray availability = o["availability"].toArray();
    availability.append(seeing);
    o["availability"] = availability;
    o["availability_mode"] = QStringLiteral("all");
    return o;
}

std::string DiscoveryTopic(const DiscoveryContext& c, const char* domain, const std::string& id)
{
    return "homeassistant/" + std::string(domain) + "/" + UniqueId(c, id) + "/config";
}

// The alarms the engine knows, by the part of their key before a '.'.
struct AlarmName {
    const char* key;
    LocalText name;
};
const AlarmName kAlarmNames[] = {
    {"negativeField", {{"Alarm hohes Feld (negativ)", "High field alarm (negative)", "Alarme champ élevé (négatif)"}}},
    {"positiveField", {{"Alarm hohes Feld (positiv)", "High field alarm (positive)", "Alarme champ élevé (positif)"}}},
    {"rapidChange", {{"Alarm schnelle Feldänderung", "Rapid field change alarm", "Alarme variation rapide du champ"}}},
    {"discharge", {{"Alarm Entladung", "Discharge alarm", "Alarme décharge"}}},
    {"station", {{"Alarm Station", "Station alarm", "Alarme station"}}},
};
const LocalText kOtherAlarm = {{"Alarm %1", "Alarm %1", "Alarme %1"}};

std::string AlarmEntityName(const std::string& key, int language)
{
    const std::string_view kind = std::string_view(key).substr(0, key.find('.'));
    for (const auto& a : kAlarmNames)
        if (kind == a.key)
            return a.name.Or(language);
    return Fill(kOtherAlarm.Or(language), {key});
}

}  // namespace

int ExpireAfterSeconds(int intervalSeconds)
{
    // Three intervals, and never less than 10 s: one late message on a busy
    // broker does not blank the sensors.
    return std::max(10, 3 * std::max(1, intervalSeconds));
}

std::vector<DiscoveryMessage> HomeAssistantDiscovery(const DiscoveryContext& c)
{
    struct Sensor {
        const char* id;
        LocalText name;
        const char* path;  // into the readings body
        const char* unit;
        const char* deviceClass;
        bool diagnostic;
    };
    static const Sensor kSensors[] = {
        {"negative_field", {{"Negatives Feld", "Negative field", "Champ négatif"}}, "negativeField.value", "kV/m",
         nullptr, false},
        {"positive_field", {{"Positives Feld", "Positive field", "Champ positif"}}, "positiveField.value", "kV/m",
         nullptr, false},
        {"discharge", {{"Entladung", "Discharge", "Décharge"}}, "discharge.value", nullptr, nullptr, false},
        {"temperature", {{"Temperatur", "Temperature", "Température"}}, "temperature", "°C", "temperature", false},
        {"humidity", {{"Luftfeuchte", "Humidity", "Humidité"}}, "humidity", "%", "humidity", false},
        {"usb_voltage", {{"USB-Spannung", "USB voltage", "Tension USB"}}, "usbVoltage", "V", "voltage", true},
    };
    std::vector<DiscoveryMessage> out;
    for (const auto& s : kSensors) {
        QJsonObject o = Entity(c, "sensor", s.id, s.name.Or(c.language), true);
        o["state_topic"] = Text(c.baseTopic + "/readings");
        o["value_template"] = QString::fromStdString(std::string("{{ value_json.") + s.path + " }}");
        o["state_class"] = QStringLiteral("measurement");
        o["expire_after"] = ExpireAfterSeconds(c.intervalSeconds);
        if (s.unit)
            o["unit_of_measurement"] = QString::fromUtf8(s.unit);
        if (s.deviceClass)
            o["device_class"] = QString::fromLatin1(s.deviceClass);
        if (s.diagnostic)
            o["entity_category"] = QStringLiteral("diagnostic");
        out.push_back({DiscoveryTopic(c, "sensor", s.id), Compact(o)});
    }
    // The lightning warning: its level and the flashes of the last 10 minutes.
    static const LocalText kLevel = {{"Gewitterwarnstufe", "Lightning warning level", "Niveau d'alerte orage"}};
    QJsonObject level = WarningEntity(c, "warning_level", kLevel.Or(c.language));
    level["value_template"] = QStringLiteral("{{ value_json.level }}");
    out.push_back({DiscoveryTopic(c, "sensor", "warning_level"), Compact(level)});
    static const LocalText kFlashes = {{"Blitze in 10 min", "Flashes in 10 min", "Éclairs en 10 min"}};
    QJsonObject flashes = WarningEntity(c, "flashes_10min", kFlashes.Or(c.language));
    flashes["value_template"] = QStringLiteral("{{ value_json.flashes10min }}");
    flashes["state_class"] = QStringLiteral("measurement");
    out.push_back({DiscoveryTopic(c, "sensor", "flashes_10min"), Compact(flashes)});
    static const LocalText kLink = {{"Messgerät verbunden", "Instrument connected", "Instrument connecté"}};
    QJsonObject link = Entity(c, "binary_sensor", "instrument", kLink.Or(c.language), false);
    link["state_topic"] = Text(c.baseTopic + "/instrument");
    link["value_template"] = QStringLiteral("{{ 'ON' if value_json.state == 'connected' else 'OFF' }}");
    link["device_class"] = QStringLiteral("connectivity");
    link["entity_category"] = QStringLiteral("diagnostic");
    out.push_back({DiscoveryTopic(c, "binary_sensor", "instrument"), Compact(link)});
    return out;
}

DiscoveryMessage HomeAssistantAlarmDiscovery(const DiscoveryContext& c, const std::string& alarmKey)
{
    const std::string id = "alarm_" + TopicSafeName(alarmKey, "alarm");
    QJsonObject o = Entity(c, "binary_sensor", id, AlarmEntityName(alarmKey, c.language), false);
    o["state_topic"] = Text(c.baseTopic + "/alarms");
    // The key goes into the template as a JSON string literal: quotes and
    // backslashes in it stay inside the literal.
    QString key = QString::fromUtf8(QJsonDocument(QJsonArray{Text(alarmKey)}).toJson(QJsonDocument::Compact));
    key = key.mid(1, key.size() - 2);
    o["value_template"] =
        QStringLiteral("{{ 'ON' if value_json.alarms[%1] is defined and value_json.alarms[%1].active else 'OFF' }}")
            .arg(key);
    o["device_class"] = QStringLiteral("problem");
    return {DiscoveryTopic(c, "binary_sensor", id), Compact(o)};
}

bool IsDiscoveryTopic(std::string_view topic)
{
    if (topic.size() > 256 || HasControl(topic) || topic.find_first_of("+#") != std::string_view::npos)
        return false;
    for (std::string_view domain : {"homeassistant/sensor/quorel_", "homeassistant/binary_sensor/quorel_"}) {
        if (!topic.starts_with(domain) || !topic.ends_with("/config"))
            continue;
        const std::string_view id = topic.substr(domain.size(), topic.size() - domain.size() - 7);
        return !id.empty() && id.find('/') == std::string_view::npos;
    }
    return false;
}

}  // namespace quorel::publish
