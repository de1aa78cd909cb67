#include "console/message.h"

#include <QByteArray>
#include <QJsonArray>
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quorel::console {

namespace {

constexpr double kMaxMagnitude = 1e6;  // far beyond any reading; keeps arithmetic finite

std::optional<QJsonObject> Object(std::string_view body)
{
    if (body.size() > kMaxMessageBytes || body.empty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A number or null; anything else (text, a non-finite value, absurd sizes)
// makes the message's shape wrong.
bool Number(const QJsonValue& v, std::optional<double>* out)
{
    if (v.isNull() || v.isUndefined()) {
        out->reset();
        return true;
    }
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > kMaxMagnitude) return false;
    *out = d;
    return true;
}

bool Integer(const QJsonValue& v, std::optional<int>* out)
{
    std::optional<double> d;
    if (!Number(v, &d)) return false;
    if (!d) {
        out->reset();
        return true;
    }
    if (*d != std::floor(*d) || std::fabs(*d) > 1000) return false;
    *out = static_cast<int>(*d);
    return true;
}

bool Text(const QJsonValue& v, std::string* out, bool required)
{
    if (v.isUndefined() || v.isNull()) return !required;
    if (!v.isString()) return false;
    const QByteArray bytes = v.toString().toUtf8();
    if (static_cast<std::size_t>(bytes.size()) > kMaxTextBytes) return false;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    *out = bytes.toStdString();
    return true;
}

bool Time(const QJsonValue& v, std::int64_t* out, bool required)
{
    if (v.isUndefined() || v.isNull()) return !required;
    if (!v.isString()) return false;
    const QByteArray bytes = v.toString().toLatin1();
    const auto t = ParseUtc(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!t) return false;
    *out = *t;
    return true;
}

bool Channel(const QJsonValue& v, RemoteChannel* out, bool negative)
{
    if (!v.isObject()) return false;
    const QJsonObject o = v.toObject();
    if (!Number(o.value("value"), &out->value) || !Number(o.value("min"), &out->min) ||
        !Number(o.value("max"), &out->max) || !Integer(o.value("state"), &out->state))
        return false;
    if (negative) {
        // Outside the program the negative field carries its sign; inside
        // it is held by its size, so the extremes swap.
        auto size = [](std::optional<double>& x) {
            if (x) x = std::fabs(*x);
        };
        size(out->value);
        size(out->min);
        size(out->max);
        if (out->min && out->max && *out->min > *out->max) std::swap(out->min, out->max);
    }
    return true;
}

}  // namespace

const char* RefusalKey(Refusal refusal)
{
    switch (refusal) {
    case Refusal::TooLarge: return "tooLarge";
    case Refusal::OutsidePrefix: return "outsidePrefix";
    case Refusal::BadStation: return "badStation";
    case Refusal::BadBody: return "badBody";
    case Refusal::TooManyStations: return "tooManyStations";
    }
    return "unknown";
}

bool TopicSafe(std::string_view name)
{
    if (name.empty() || name.size() > kMaxStationName) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<TopicParts> SplitTopic(std::string_view prefix, std::string_view topic, std::optional<Refusal>* why)
{
    why->reset();
    if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
        topic[prefix.size()] != '/') {
        *why = Refusal::OutsidePrefix;
        return std::nullopt;
    }
    const std::string_view rest = topic.substr(prefix.size() + 1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        *why = Refusal::OutsidePrefix;
        return std::nullopt;
    }
    const std::string_view station = rest.substr(0, slash);
    const std::string_view leaf = rest.substr(slash + 1);
    // '@' cannot begin a station's name: such levels are the site's own
    // topics (@site), not a station's, and are passed over.
    if (station.starts_with('@')) return std::nullopt;
    if (!TopicSafe(station)) {
        *why = Refusal::BadStation;
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, TopicKind> kinds[] = {
        {"readings", TopicKind::Readings},     {"alarms", TopicKind::Alarms},     {"status", TopicKind::Status},
        {"instrument", TopicKind::Instrument}, {"identity", TopicKind::Identity}, {"settings", TopicKind::Settings},
        {"location", TopicKind::Location},     {"warning", TopicKind::Warning},   {"flashes", TopicKind::Flashes},
        {"delivery", TopicKind::Delivery}};
    for (const auto& [name, kind] : kinds)
        if (leaf == name) return TopicParts{std::string(station), kind};
    return std::nullopt;
}

std::optional<std::int64_t> ParseUtc(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS[.mmm]Z
    if (text.size() != 20 && text.size() != 24) return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t n, int* out) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        *out = v;
        return true;
    };
    int y, mo, d, h, mi, s, ms = 0;
    if (!digits(0, 4, &y) || text[4] != '-' || !digits(5, 2, &mo) || text[7] != '-' || !digits(8, 2, &d) ||
        text[10] != 'T' || !digits(11, 2, &h) || text[13] != ':' || !digits(14, 2, &mi) || text[16] != ':' ||
        !digits(17, 2, &s))
        return std::nullopt;
    if (text.size() == 24 && (text[19] != '.' || !digits(20, 3, &ms))) return std::nullopt;
    if (text.back() != 'Z') return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const std::int64_t days = QDate(1970, 1, 1).daysTo(date);
    return ((days * 24 + h) * 60 + mi) * 60'000LL + s * 1000LL + ms;
}

std::optional<RemoteReadings> ParseReadings(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    RemoteReadings r;
    if (!Time(o->value("time"), &r.timeUtcMs, true) || !Time(o->value("from"), &r.fromUtcMs, false)) return std::nullopt;
    std::optional<int> count;
    if (!Integer(o->value("count"), &count)) return std::nullopt;
    r.count = count.value_or(0);
    if (r.count < 0) return std::nullopt;
    if (!Channel(o->value("negativeField"), &r.negativeField, true) ||
        !Channel(o->value("positiveField"), &r.positiveField, false) ||
        !Channel(o->value("discharge"), &r.discharge, false))
        return std::nullopt;
    if (!Number(o->value("temperature"), &r.temperature) || !Number(o->value("humidity"), &r.humidity) ||
        !Number(o->value("usbVoltage"), &r.usbVoltage))
        return std::nullopt;
    return r;
}

std::optional<std::vector<RemoteAlarm>> ParseAlarms(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    const QJsonValue list = o->value("alarms");
    if (!list.isObject()) return std::nullopt;
    const QJsonObject alarms = list.toObject();
    if (static_cast<std::size_t>(alarms.size()) > kMaxAlarmKeys) return std::nullopt;
    std::vector<RemoteAlarm> out;
    for (auto it = alarms.begin(); it != alarms.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        const QJsonObject a = it.value().toObject();
        RemoteAlarm alarm;
        const QByteArray key = it.key().toUtf8();
        if (key.isEmpty() || static_cast<std::size_t>(key.size()) > kMaxStationName ||
            !TopicSafe(std::string_view(key.constData(), static_cast<std::size_t>(key.size()))))
            return std::nullopt;
        alarm.key = key.toStdString();
        const QJsonValue active = a.value("active");
        const QJsonValue acknowledged = a.value("acknowledged");
        if (!active.isBool() || (!acknowledged.isUndefined() && !acknowledged.isBool())) return std::nullopt;
        alarm.active = active.toBool();
        alarm.acknowledged = acknowledged.toBool(false);
        if (!Time(a.value("since"), &alarm.sinceUtcMs, false) || !Number(a.value("peak"), &alarm.peak))
            return std::nullopt;
        // A cause this program does not know is left out, not refused: a
        // newer station may name more.
        const QJsonValue reason = a.value("reason");
        if (!reason.isUndefined() && !reason.isNull() && !reason.isString()) return std::nullopt;
        const QString cause = reason.toString();
        if (cause == QLatin1String("linkLost") || cause == QLatin1String("silent") || cause == QLatin1String("stuck"))
            alarm.reason = cause.toStdString();
        out.push_back(std::move(alarm));
    }
    return out;
}

std::optional<bool> ParseStatus(std::string_view body)
{
    if (body == "online") return true;
    if (body == "offline") return false;
    return std::nullopt;
}

std::optional<RemoteInstrument> ParseInstrument(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    RemoteInstrument r;
    const QJsonValue state = o->value("state");
    if (state == QJsonValue(QStringLiteral("connected")))
        r.link = InstrumentLink::Connected;
    else if (state == QJsonValue(QStringLiteral("closed")))
        r.link = InstrumentLink::Closed;
    else if (state == QJsonValue(QStringLiteral("linkLost")))
        r.link = InstrumentLink::LinkLost;
    else
        return std::nullopt;
    if (!Time(o->value("time"), &r.timeUtcMs, false) || !Text(o->value("title"), &r.title, false) ||
        !Text(o->value("message"), &r.message, false))
        return std::nullopt;
    return r;
}

std::optional<RemoteIdentity> ParseIdentity(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    RemoteIdentity r;
    if (!Text(o->value("id"), &r.id, true) || r.id.empty() || !Text(o->value("port"), &r.port, false))
        return std::nullopt;
    return r;
}

std::optional<RemoteLocation> ParseLocation(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    RemoteLocation r;
    std::optional<double> lat, lon;
    if (!Number(o->value("latitude"), &lat) || !Number(o->value("longitude"), &lon) || !lat || !lon)
        return std::nullopt;
    if (std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
    r.latitude = *lat;
    r.longitude = *lon;
    if (!Text(o->value("label"), &r.label, false)) return std::nullopt;
    return r;
}


namespace {

// The distance classes a station gives its flashes; anything else is refused.
bool DistanceClass(const QJsonValue& v, std::string* out)
{
    if (v.isNull() || v.isUndefined()) {
        out->clear();
        return true;
    }
    if (!Text(v, out, true)) return false;
    return *out == "near" || *out == "medium" || *out == "distant";
}

}  // namespace

std::optional<RemoteWarning> ParseWarning(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    RemoteWarning r;
    std::optional<int> level, flashes;
    std::int64_t since = 0;
    if (!Time(o->value("time"), &r.timeUtcMs, true) || !Integer(o->value("level"), &level) || !level ||
        *level < 0 || *level > 2)
        return std::nullopt;
    r.level = *level;
    if (!o->value("since").isNull() && !o->value("since").isUndefined()) {
        if (!Time(o->value("since"), &since, true)) return std::nullopt;
        r.sinceUtcMs = since;
    }
    if (!Text(o->value("reason"), &r.reason, false)) return std::nullopt;
    if (!Number(o->value("clearsIn"), &r.clearsInSeconds)) return std::nullopt;
    if (r.clearsInSeconds && (*r.clearsInSeconds < 0 || *r.clearsInSeconds > 7 * 86400.0)) return std::nullopt;
    if (!Integer(o->value("flashes10min"), &flashes)) return std::nullopt;
    if (flashes && *flashes < 0) return std::nullopt;
    r.flashes10min = flashes.value_or(0);
    if (!DistanceClass(o->value("nearestFlash"), &r.nearestFlash)) return std::nullopt;
    const QJsonValue storm = o->value("storm");
    if (!storm.isNull() && !storm.isUndefined()) {
        if (!storm.isObject()) return std::nullopt;
        const QJsonObject so = storm.toObject();
        RemoteWarning::Storm st;
        std::optional<double> bearing, distance;
        if (!Number(so.value("bearingDeg"), &bearing) || !bearing || *bearing < 0 || *bearing > 360 ||
            !Number(so.value("distanceKm"), &distance) || !distance || *distance < 0 || *distance > 1000 ||
            !Text(so.value("motion"), &st.motion, true) || !Number(so.value("speedKmh"), &st.speedKmh) ||
            !Number(so.value("arrivalMin"), &st.arrivalMin))
            return std::nullopt;
        static const char* const kMotions[] = {"coming", "passing", "leaving", "still", "over"};
        if (std::find(std::begin(kMotions), std::end(kMotions), st.motion) == std::end(kMotions)) return std::nullopt;
        if ((st.speedKmh && (*st.speedKmh < 0 || *st.speedKmh > 500)) ||
            (st.arrivalMin && (*st.arrivalMin < 0 || *st.arrivalMin > 1440)))
            return std::nullopt;
        st.bearingDeg = *bearing;
        st.distanceKm = *distance;
        r.storm = std::move(st);
    }
    return r;
}

std::optional<RemoteFlash> ParseFlash(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    RemoteFlash r;
    std::optional<double> step;
    if (!Time(o->value("time"), &r.timeUtcMs, true) || !Number(o->value("stepKvPerM"), &step) || !step ||
        std::fabs(*step) > 100)
        return std::nullopt;
    r.stepKvPerM = *step;
    if (!DistanceClass(o->value("distance"), &r.distance)) return std::nullopt;
    return r;
}

std::optional<std::vector<RemoteDeliveryChannel>> ParseDelivery(std::string_view body)
{
    const auto o = Object(body);
    if (!o) return std::nullopt;
    std::int64_t time = 0;
    if (!Time(o->value("time"), &time, true)) return std::nullopt;
    const QJsonValue channels = o->value("channels");
    if (!channels.isArray() || static_cast<std::size_t>(channels.toArray().size()) > kMaxDeliveryChannels)
        return std::nullopt;
    std::vector<RemoteDeliveryChannel> out;
    for (const QJsonValue& v : channels.toArray()) {
        if (!v.isObject()) return std::nullopt;
        const QJsonObject c = v.toObject();
        RemoteDeliveryChannel channel;
        const QJsonValue state = c.value("state");
        if (state == QJsonValue(QStringLiteral("ok")))
            channel.failing = false;
        else if (state == QJsonValue(QStringLiteral("failing")))
            channel.failing = true;
        else
            return std::nullopt;
        std::optional<double> dropped;
        if (!Text(c.value("channel"), &channel.channel, true) || channel.channel.empty() ||
            !Time(c.value("since"), &channel.sinceUtcMs, false) || !Text(c.value("error"), &channel.error, false) ||
            !Number(c.value("dropped"), &dropped) || !dropped || *dropped < 0 || *dropped > 1e15 ||
            *dropped != std::floor(*dropped))
            return std::nullopt;
        channel.dropped = static_cast<std::uint64_t>(*dropped);
        out.push_back(std::move(channel));
    }
    return out;
}

}  // namespace quorel::console
