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

    // Bytes from the instrument: control characters escaped, invalid UTF-8
    // replaced, long text cut; the body stays valid JSON.
    quorel::Identity identity;
    identity.id = std::string("EFM\x01\"\xff") + std::string(1000, 'x');
    const QJsonObject id = Json(qp::IdentityJson(identity));
    EXPECT_TRUE(id["id"].toString().startsWith(QString::fromUtf8("EFM\x01\"")));
    EXPECT_LE(id["id"].toString().size(), 256);

    const QJsonObject lost = Json(qp::InstrumentJson("linkLost", 5, "Title", "Message"));
    EXPECT_EQ(lost["state"].toString(), "linkLost");
    EXPECT_EQ(lost["message"].toString(), "Message");
    EXPECT_FALSE(Json(qp::InstrumentJson("connected", 5)).contains("message"));
}

TEST(Payload, HomeAssistantDiscovery)
{
    const auto configs = qp::HomeAssistantDiscovery("site/quorel/north", "north", "EFM-2 SN 1", "1.20.02");
    ASSERT_EQ(configs.size(), 7u);
    QStringList uniques;
    for (const auto& c : configs) {
        const QJsonObject o = Json(c.payload);
        EXPECT_TRUE(c.topic.starts_with("homeassistant/sensor/quorel_north_") ||
                    c.topic.starts_with("homeassistant/binary_sensor/quorel_north_"))
            << c.topic;
        EXPECT_TRUE(c.topic.ends_with("/config"));
        EXPECT_EQ(o["availability_topic"].toString(), "site/quorel/north/status");
        EXPECT_EQ(o["payload_available"].toString(), "online");
        EXPECT_EQ(o["payload_not_available"].toString(), "offline");
        EXPECT_TRUE(o["value_template"].toString().contains("value_json."));
        EXPECT_EQ(o["device"].toObject()["identifiers"].toArray().first().toString(), "quorel_north");
        uniques << o["unique_id"].toString();
    }
    uniques.removeDuplicates();
    EXPECT_EQ(uniques.size(), 7);
    const QJsonObject temperature = Json(configs[3].payload);
    EXPECT_EQ(temperature["state_topic"].toString(), "site/quorel/north/readings");
    EXPECT_EQ(temperature["device_class"].toString(), "temperature");
    EXPECT_EQ(temperature["unit_of_measurement"].toString(), QString::fromUtf8("°C"));
    EXPECT_EQ(temperature["value_template"].toString(), "{{ value_json.temperature }}");
    EXPECT_EQ(Json(configs[0].payload)["unit_of_measurement"].toString(), "kV/m");

    const auto alarm = qp::HomeAssistantAlarmDiscovery("q/n", "n", "field \"high\"");
    EXPECT_EQ(alarm.topic, "homeassistant/binary_sensor/quorel_n_alarm_field_high/config");
    const QJsonObject a = Json(alarm.payload);
    EXPECT_EQ(a["state_topic"].toString(), "q/n/alarms");
    EXPECT_EQ(a["device_class"].toString(), "problem");
    EXPECT_TRUE(a["value_template"].toString().contains("value_json.alarms[\"field \\\"high\\\"\"]"))
        << a["value_template"].toString().toStdString();
}
