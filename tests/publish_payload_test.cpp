// The message bodies: interval aggregate, time stamps, alarms, link state
// and the Home Assistant discovery configs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

#include "publish/payload.h"

namespace qp = quorel::publish;

namespace {

QJsonObject Json(const std::string& text)
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

quorel::Reading Make(std::int64_t ms, std::optional<double> value, std::optional<int> state = 0)
{
    quorel::Reading r;
    r.time = {ms, ms * 1'000'000};
    r.negativeField = {value, state};
    r.positiveField = {value, state};
    r.discharge = {value, state};
    return r;
}

}  // namespace

TEST(Payload, IsoUtc)
{
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'800'000'000'123, "2027-01-15T08:00:00.123Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp::IsoUtc(c.ms), c.text) << c.ms;
}

TEST(Payload, AggregateNullsAndBounds)
{
    qp::ReadingAggregate a;
    EXPECT_TRUE(a.empty());
    // No number at all in the interval: everything null, nothing invented.
    a.add(Make(1000, std::nullopt, std::nullopt));
    a.add(Make(1100, std::numeric_limits<double>::quiet_NaN(), std::nullopt));
    QJsonObject o = Json(a.take());
    EXPECT_TRUE(a.empty());
    for (const char* channel : {"negativeField", "positiveField", "discharge"})
        for (const char* field : {"value", "min", "max", "state"})
            EXPECT_TRUE(o[channel].toObject()[field].isNull()) << channel << "." << field;
    for (const char* climate : {"temperature", "humidity", "usbVoltage"})
        EXPECT_TRUE(o[climate].isNull()) << climate;
    EXPECT_EQ(o["count"].toInt(), 2);

    // Min and max over the interval, latest value and state; a new interval
    // starts clean.
    a.add(Make(2000, 3.0, 1));
    a.add(Make(2100, -4.5, 2));
    a.add(Make(2200, 1.25, 0));
    o = Json(a.take());
    const QJsonObject n = o["positiveField"].toObject();
    EXPECT_DOUBLE_EQ(n["value"].toDouble(), 1.25);
    EXPECT_DOUBLE_EQ(n["min"].toDouble(), -4.5);
    EXPECT_DOUBLE_EQ(n["max"].toDouble(), 3.0);
    EXPECT_EQ(n["state"].toInt(), 0);
    a.add(Make(3000, 9.0, 1));
    o = Json(a.take());
    EXPECT_DOUBLE_EQ(o["positiveField"].toObject()["min"].toDouble(), 9.0);
    EXPECT_EQ(o["count"].toInt(), 1);
}

// The instrument reports the negative field's size; the message carries it
// with its sign, as the alarm set-points and peaks do.
TEST(Payload, NegativeFieldLeavesWithItsSign)
{
    qp::ReadingAggregate a;
    a.add(Make(1000, 1.3, 1));
    a.add(Make(1100, 1.24, 1));
    const QJsonObject n = Json(a.take())["negativeField"].toObject();
    EXPECT_DOUBLE_EQ(n["value"].toDouble(), -1.24);
    EXPECT_DOUBLE_EQ(n["min"].toDouble(), -1.3);
    EXPECT_DOUBLE_EQ(n["max"].toDouble(), -1.24);
    EXPECT_EQ(n["state"].toInt(), 1);
}

TEST(Payload, AlarmsIdentityAndLinkBodies)
{
    const auto alarms = Json(qp::AlarmsJson({{"a \"quoted\" key", true, 0, std::nan(""), true},
                                             {"discharge", false, 1000, 2.5, false}},
                                            1000));
    const QJsonObject list = alarms["alarms"].toObject();
    EXPECT_EQ(list.size(), 2);
    const QJsonObject quoted = list["a \"quoted\" key"].toObject();
    EXPECT_TRUE(quoted["active"].toBool());
    EXPECT_TRUE(quoted["since"].isNull());
    EXPECT_TRUE(quoted["peak"].isNull());
    EXPECT_TRUE(quoted["acknowledged"].toBool());
    EXPECT_EQ(list["discharge"].toObject()["since"].toString(), "1970-01-01T00:00:01.000Z");
    EXPECT_FALSE(list["discharge"].toObject().contains("reason"));

    // The station's entry says why it stands, null while inactive.
    qp::PublishedAlarm stuck{"station", true, 1000, std::nullopt, false};
    stuck.withReason = true;
    stuck.reason = "stuck";
    qp::PublishedAlarm calm{"station", false, 0, std::nullopt, false};
    calm.withReason = true;
    const auto stationEntry = [](const qp::PublishedAlarm& a) {
        return Json(qp::AlarmsJson({a}, 1000))["alarms"].toObject()["station"].toObject();
    };
    EXPECT_EQ(stationEntry(stuck)["reason"].toString(), "stuck");
    EXPECT_TRUE(stationEntry(calm).contains("reason"));
    EXPECT_TRUE(stationEntry(calm)["reason"].isNull());

    // Bytes from the instrument: control characters escaped, invalid UTF-8
    // replaced, long text cut; the body stays valid JSON.
    quorel::Identity identity;
    identity.id = std::string("Quorel\x01\"\xff") + std::string(1000, 'x');
    const QJsonObject id = Json(qp::IdentityJson(identity));
    EXPECT_TRUE(id["id"].toString().startsWith(QString::fromUtf8("Quorel\x01\"")));
    EXPECT_LE(id["id"].toString().size(), 256);

    const QJsonObject lost = Json(qp::InstrumentJson("linkLost", 5, "Title", "Message"));
    EXPECT_EQ(lost["state"].toString(), "linkLost");
    EXPECT_EQ(lost["message"].toString(), "Message");
    EXPECT_FALSE(Json(qp::InstrumentJson("connected", 5)).contains("message"));
}

qp::DiscoveryContext Context(const std::string& base, const std::string& station, int lang = 1,
                             int interval = 1)
{
    qp::DiscoveryContext c;
    c.baseTopic = base;
    c.station = station;
    c.model = "Mill 2 SN 1";
    c.softwareVersion = "1.20.02";
    c.language = lang;
    c.intervalSeconds = interval;
    return c;
}

TEST(Payload, WarningWithAndWithoutAStorm)
{
    qp::PublishedWarning w;
    w.level = 2;
    w.sinceUtcMs = 1'800'000'000'000;
    w.reason = "storm approaching";
    w.flashes10min = 3;
    EXPECT_TRUE(Json(qp::WarningJson(w, 1'800'000'060'000))["storm"].isNull());
    w.storm = qp::PublishedWarning::Storm{47.26, 12.449, "coming", 38.04, 7.96};
    const QJsonObject storm = Json(qp::WarningJson(w, 1'800'000'060'000))["storm"].toObject();
    EXPECT_EQ(storm["bearingDeg"].toDouble(), 47);
    EXPECT_DOUBLE_EQ(storm["distanceKm"].toDouble(), 12.4);
    EXPECT_EQ(storm["motion"].toString(), "coming");
    EXPECT_DOUBLE_EQ(storm["speedKmh"].toDouble(), 38.0);
    EXPECT_DOUBLE_EQ(storm["arrivalMin"].toDouble(), 8.0);
    w.storm = qp::PublishedWarning::Storm{200, 25, "leaving", std::nullopt, std::nullopt};
    const QJsonObject leaving = Json(qp::WarningJson(w, 1'800'000'060'000))["storm"].toObject();
    EXPECT_TRUE(leaving["speedKmh"].isNull());
    EXPECT_TRUE(leaving["arrivalMin"].isNull());
}

TEST(Payload, HomeAssistantDiscovery)
{
    const auto configs = qp::HomeAssistantDiscovery(Context("site/quorel/north", "north"));
    ASSERT_EQ(configs.size(), 9u);
    QStringList uniques;
    int warningSensors = 0;
    for (const auto& c : configs) {
        const QJsonObject o = Json(c.payload);
        const bool sensor = c.topic.starts_with("homeassistant/sensor/quorel_north_");
        EXPECT_TRUE(sensor || c.topic.starts_with("homeassistant/binary_sensor/quorel_north_")) << c.topic;
        EXPECT_TRUE(c.topic.ends_with("/config"));
        EXPECT_TRUE(qp::IsDiscoveryTopic(c.topic)) << c.topic;
        // Home Assistant ignores object_id since 2026.4: the entity id comes
        // from default_entity_id, with its domain.
        EXPECT_FALSE(o.contains("object_id"));
        EXPECT_FALSE(o.contains("availability_topic"));
        EXPECT_EQ(o["default_entity_id"].toString(),
                  QString(sensor ? "sensor." : "binary_sensor.") + o["unique_id"].toString());
        const QJsonArray availability = o["availability"].toArray();
        ASSERT_GE(availability.size(), 1);
        EXPECT_EQ(availability[0].toObject()["topic"].toString(), "site/quorel/north/status");
        EXPECT_EQ(availability[0].toObject()["payload_available"].toString(), "online");
        EXPECT_EQ(availability[0].toObject()["payload_not_available"].toString(), "offline");
        const QString state = o["state_topic"].toString();
        if (state.endsWith("/readings")) {
            // A reading is current only while the instrument is connected,
            // and for a few intervals after the last one.
            ASSERT_EQ(availability.size(), 2);
            EXPECT_EQ(availability[1].toObject()["topic"].toString(), "site/quorel/north/instrument");
            EXPECT_TRUE(availability[1].toObject()["value_template"].toString().contains("'connected'"));
            EXPECT_EQ(o["availability_mode"].toString(), "all");
            EXPECT_EQ(o["expire_after"].toInt(), qp::ExpireAfterSeconds(1));
        } else if (state.endsWith("/warning")) {
            // A station that cannot see (no readings) is not clear: its
            // level and flashes are unavailable until it sees again, a
            // level held while blind stays.
            ++warningSensors;
            ASSERT_EQ(availability.size(), 2) << c.topic;
            EXPECT_EQ(availability[1].toObject()["topic"].toString(), "site/quorel/north/warning");
            EXPECT_EQ(availability[1].toObject()["value_template"].toString(),
                      "{{ 'offline' if value_json.blind and value_json.level == 0 else 'online' }}");
            EXPECT_EQ(o["availability_mode"].toString(), "all");
            EXPECT_FALSE(o.contains("expire_after"));  // a retained level stands until it changes
        } else {
            EXPECT_EQ(availability.size(), 1);  // the link's state stays visible without the instrument
            EXPECT_FALSE(o.contains("expire_after"));
        }
        EXPECT_TRUE(o["value_template"].toString().contains("value_json."));
        EXPECT_EQ(o["device"].toObject()["identifiers"].toArray().first().toString(), "quorel_north");
        uniques << o["unique_id"].toString();
    }
    uniques.removeDuplicates();
    EXPECT_EQ(uniques.size(), 9);
    EXPECT_EQ(warningSensors, 2);  // the level and the flashes
    const QJsonObject temperature = Json(configs[3].payload);
    EXPECT_EQ(temperature["state_topic"].toString(), "site/quorel/north/readings");
    EXPECT_EQ(temperature["device_class"].toString(), "temperature");
    EXPECT_EQ(temperature["unit_of_measurement"].toString(), QString::fromUtf8("°C"));
    EXPECT_EQ(temperature["value_template"].toString(), "{{ value_json.temperature }}");
    EXPECT_FALSE(temperature.contains("entity_category"));
    EXPECT_EQ(Json(configs[0].payload)["unit_of_measurement"].toString(), "kV/m");
    EXPECT_EQ(Json(configs[5].payload)["entity_category"].toString(), "diagnostic");  // USB voltage
    EXPECT_EQ(Json(configs.back().payload)["entity_category"].toString(), "diagnostic");  // instrument link

    const auto alarm = qp::HomeAssistantAlarmDiscovery(Context("q/n", "n"), "field \"high\"");
    EXPECT_EQ(alarm.topic, "homeassistant/binary_sensor/quorel_n_alarm_field_high/config");
    const QJsonObject a = Json(alarm.payload);
    EXPECT_EQ(a["state_topic"].toString(), "q/n/alarms");
    EXPECT_EQ(a["device_class"].toString(), "problem");
    EXPECT_EQ(a["default_entity_id"].toString(), "binary_sensor.quorel_n_alarm_field_high");
    EXPECT_TRUE(a["value_template"].toString().contains("value_json.alarms[\"field \\\"high\\\"\"]"))
        << a["value_template"].toString().toStdString();
}

TEST(Payload, DiscoveryNamesAndEntityIds)
{
    // People's names in the program's language, not the internal keys.
    const struct {
        int language;
        const char* field;
        const char* alarm;
    } cases[] = {
        {0, "Negatives Feld", "Alarm hohes Feld (negativ)"},
        {1, "Negative field", "High field alarm (negative)"},
        {2, "Champ négatif", "Alarme champ élevé (négatif)"},
    };
    for (const auto& c : cases) {
        const auto configs = qp::HomeAssistantDiscovery(Context("q/n", "n", c.language));
        EXPECT_EQ(Json(configs[0].payload)["name"].toString(), QString::fromUtf8(c.field));
        for (const char* key : {"negativeField", "negativeField.high"}) {
            const auto alarm = Json(qp::HomeAssistantAlarmDiscovery(Context("q/n", "n", c.language), key).payload);
            EXPECT_EQ(alarm["name"].toString(), QString::fromUtf8(c.alarm)) << key;
        }
    }
    // An entity id holds lower-case letters, digits and '_' only.
    const auto odd = Json(qp::HomeAssistantDiscovery(Context("q/Mill 2.SN", "Mill 2.SN"))[0].payload);
    EXPECT_EQ(odd["default_entity_id"].toString(), "sensor.quorel_mill_2_sn_negative_field");
    // The readings expire a few intervals after they stop.
    EXPECT_EQ(Json(qp::HomeAssistantDiscovery(Context("q/n", "n", 1, 60))[0].payload)["expire_after"].toInt(), 180);
    EXPECT_GE(qp::ExpireAfterSeconds(1), 3);

    for (const char* bad : {"homeassistant/sensor/+/config", "homeassistant/sensor/other_x/config",
                            "homeassistant/sensor/quorel_a/b/config", "quorel/n/status",
                            "homeassistant/light/quorel_n/config", "homeassistant/sensor/quorel_\x01/config"})
        EXPECT_FALSE(qp::IsDiscoveryTopic(bad)) << bad;
}
