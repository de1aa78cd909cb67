#include "console/site_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

#include "base/utc_time.h"

namespace quorel::console {
namespace {

QString Text(const std::string& s)
{
    constexpr std::size_t kMax = 256;
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(std::min(s.size(), kMax)));
}

QJsonValue Time(std::int64_t utcMs)
{
    return utcMs > 0 ? QJsonValue(QString::fromStdString(IsoUtc(utcMs))) : QJsonValue(QJsonValue::Null);
}

QJsonValue Rounded(std::optional<double> v, double step)
{
    if (!v || !std::isfinite(*v)) return QJsonValue(QJsonValue::Null);
    return QJsonValue(std::round(*v / step) * step);
}

std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

QJsonObject WarningObject(const SiteView& view, const SiteNetworkView* network)
{
    const SiteLevelState& l = view.level;
    const SiteStorm& storm = view.console.storm();
    QJsonObject o;
    o["time"] = Time(view.now.utcMs);
    o["site"] = Text(view.site);
    o["level"] = l.level;
    o["since"] = Time(l.sinceUtcMs);
    o["reason"] = l.level > 0 ? QJsonValue(Text(l.reasonText())) : QJsonValue(QJsonValue::Null);
    o["clearsIn"] = l.clearsInSeconds ? QJsonValue(static_cast<qint64>(*l.clearsInSeconds)) : QJsonValue(QJsonValue::Null);
    o["blind"] = l.blind;
    o["stationsOnline"] = l.stationsOnline;
    o["stationsInWarning"] = l.stationsInAlarm;
    o["flashes10min"] = storm.flashesInLast10Min();
    const StormEstimate& e = network && network->storm ? *network->storm : storm.estimate();
    if (const char* motion = MotionKey(e.motion)) {
        QJsonObject s;
        s["bearingDeg"] = Rounded(e.bearingDeg, 1);
        s["distanceKm"] = Rounded(e.distanceKm, 0.1);
        s["motion"] = motion;
        s["speedKmh"] = Rounded(e.speedKmh, 1);
        s["arrivalMin"] = Rounded(e.arrivalMinutes, 1);
        o["storm"] = s;
    } else {
        o["storm"] = QJsonValue(QJsonValue::Null);
    }
    return o;
}

const char* StatusKey(StationStatus status)
{
    switch (status) {
    case StationStatus::Online: return "online";
    case StationStatus::Offline: return "offline";
    case StationStatus::LastWill: return "lastWill";
    case StationStatus::NeverHeard: break;
    }
    return "neverHeard";
}

QJsonValue LinkKey(const std::optional<InstrumentLink>& link)
{
    if (!link) return QJsonValue(QJsonValue::Null);
    switch (*link) {
    case InstrumentLink::Connected: return "connected";
    case InstrumentLink::LinkLost: return "lost";
    case InstrumentLink::Closed: break;
    }
    return "closed";
}

// The fields as the stations publish them: the negative one with its sign.
std::optional<double> Negative(const Station& s)
{
    if (!s.last || s.stale || !s.last->negativeField.value) return std::nullopt;
    return -*s.last->negativeField.value;
}
std::optional<double> Positive(const Station& s)
{
    if (!s.last || s.stale) return std::nullopt;
    return s.last->positiveField.value;
}
std::optional<double> Discharge(const Station& s)
{
    if (!s.last || s.stale) return std::nullopt;
    return s.last->discharge.value;
}

std::string Number(double v)
{
    if (!std::isfinite(v)) return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

const char* MotionKey(StormMotion motion)
{
    switch (motion) {
    case StormMotion::Approaching: return "coming";
    case StormMotion::Passing: return "passing";
    case StormMotion::Receding: return "leaving";
    case StormMotion::Stationary: return "still";
    case StormMotion::Overhead: return "over";
    case StormMotion::Unknown: break;
    }
    return nullptr;
}

std::string SiteWarningJson(const SiteView& view, const SiteNetworkView* network)
{
    return Compact(WarningObject(view, network));
}

std::string SiteStatusJson(const SiteView& view, const SiteNetworkView* network)
{
    QJsonArray stations;
    for (const auto& [name, s] : view.console.stations()) {
        QJsonObject o;
        o["name"] = Text(name);
        o["status"] = StatusKey(s.status);
        o["link"] = LinkKey(s.link);
        o["level"] = s.status == StationStatus::Online ? s.warningLevel() : 0;
        o["negativeField"] = Rounded(Negative(s), 0.01);
        o["positiveField"] = Rounded(Positive(s), 0.01);
        o["discharge"] = Rounded(Discharge(s), 0.1);
        o["ageS"] = s.last ? QJsonValue(static_cast<qint64>((view.now.monotonicNs - s.lastReadingNs) / 1'000'000'000))
                           : QJsonValue(QJsonValue::Null);
        QJsonArray alarms;
        for (const RemoteAlarm& a : s.alarms) alarms.append(Text(a.key));
        if (s.stationAlarm) alarms.append(s.stationAlarmLinkLost ? "linkLost" : "offline");
        o["alarms"] = alarms;
        o["latitude"] = s.location ? QJsonValue(s.location->latitude) : QJsonValue(QJsonValue::Null);
        o["longitude"] = s.location ? QJsonValue(s.location->longitude) : QJsonValue(QJsonValue::Null);
        stations.append(o);
    }
    QJsonArray flashes;
    if (const auto centre = view.console.centre())
        for (const SiteStorm::PlacedFlash& f : view.console.storm().placedFlashes()) {
            const auto [lat, lon] = FromPlane(f.at, centre->first, centre->second);
            QJsonObject o;
            o["time"] = Time(f.timeUtcMs);
            o["latitude"] = std::round(lat * 1e5) / 1e5;
            o["longitude"] = std::round(lon * 1e5) / 1e5;
            o["source"] = "stations";
            flashes.append(o);
        }
    if (network)
        for (const SiteNetworkView::Flash& f : network->flashes) {
            QJsonObject o;
            o["time"] = Time(f.utcMs);
            o["latitude"] = std::round(f.latitude * 1e5) / 1e5;
            o["longitude"] = std::round(f.longitude * 1e5) / 1e5;
            o["source"] = "network";
            flashes.append(o);
        }
    QJsonObject site = WarningObject(view, network);
    site["radiusKm"] = view.console.storm().targetRadiusKm();
    QJsonObject o;
    o["site"] = site;
    o["stations"] = stations;
    o["flashes"] = flashes;
    return Compact(o);
}

std::string PrometheusLabel(std::string_view value)
{
    std::string out;
    for (char c : value.substr(0, 256)) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string SiteMetricsText(const SiteView& view)
{
    std::string out;
    auto head = [&](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    auto line = [&](const char* name, const std::string& labels, double value) {
        out += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
    };
    const auto& stations = view.console.stations();
    auto station = [](const std::string& name) { return "station=\"" + PrometheusLabel(name) + "\""; };

    head("quorel_site_level", "gauge", "The site's warning level: 0 clear, 1 watch, 2 warning.");
    line("quorel_site_level", {}, view.level.level);
    head("quorel_site_blind", "gauge", "1 while no station is online and reading: the level holds.");
    line("quorel_site_blind", {}, view.level.blind ? 1 : 0);
    head("quorel_site_stations_online", "gauge", "Stations online.");
    line("quorel_site_stations_online", {}, view.level.stationsOnline);
    head("quorel_site_flashes_10min", "gauge", "Flashes the stations saw in the last 10 minutes, each once.");
    line("quorel_site_flashes_10min", {}, view.console.storm().flashesInLast10Min());
    head("quorel_station_online", "gauge", "1 while the station is online.");
    for (const auto& [name, s] : stations) line("quorel_station_online", station(name), s.status == StationStatus::Online);
    head("quorel_station_level", "gauge", "The station's own warning level.");
    for (const auto& [name, s] : stations) line("quorel_station_level", station(name), s.warningLevel());
    head("quorel_station_field_kv_per_m", "gauge", "The station's latest field, kV/m; absent while stale.");
    for (const auto& [name, s] : stations) {
        if (const auto v = Negative(s)) line("quorel_station_field_kv_per_m", station(name) + ",channel=\"negative\"", *v);
        if (const auto v = Positive(s)) line("quorel_station_field_kv_per_m", station(name) + ",channel=\"positive\"", *v);
    }
    head("quorel_console_refused_messages_total", "counter", "Messages refused as malformed or out of bounds.");
    line("quorel_console_refused_messages_total", {}, static_cast<double>(view.console.refusedTotal()));
    head("quorel_notify_failures_total", "counter", "Pushes that failed to be delivered.");
    line("quorel_notify_failures_total", {}, static_cast<double>(view.notifyFailures));
    return out;
}

void SiteHistory::sample(const SiteConsole& console, const SiteLevelState& level, std::int64_t nowUtcMs,
                         std::int64_t nowNs)
{
    (void)nowNs;
    const bool open = !levels_.empty() && !levels_.back().toMs;
    if (level.level != (open ? levels_.back().level : 0)) {
        if (open) levels_.back().toMs = nowUtcMs;
        if (level.level > 0) levels_.push_back(Interval{nowUtcMs, std::nullopt, level.level});
    }
    while (levels_.size() > kMaxIntervals ||
           (!levels_.empty() && levels_.front().toMs && *levels_.front().toMs < nowUtcMs - kSpanMs))
        levels_.pop_front();

    const std::int64_t step = nowUtcMs / kStepMs;
    if (step == lastStepMs_) return;
    lastStepMs_ = step;
    for (const auto& [name, s] : console.stations()) {
        const auto negative = Negative(s), positive = Positive(s);
        if (!negative && !positive) continue;
        auto it = stations_.find(name);
        if (it == stations_.end()) {
            if (stations_.size() >= kMaxStations) continue;
            it = stations_.emplace(name, std::deque<Point>{}).first;
        }
        it->second.push_back(Point{nowUtcMs, negative ? static_cast<float>(*negative) : NAN,
                                   positive ? static_cast<float>(*positive) : NAN});
    }
    for (auto it = stations_.begin(); it != stations_.end();) {
        auto& points = it->second;
        while (!points.empty() && (points.size() > kPoints || points.front().tMs < nowUtcMs - kSpanMs))
            points.pop_front();
        it = points.empty() ? stations_.erase(it) : std::next(it);
    }
}

std::string SiteHistory::json(std::int64_t nowUtcMs) const
{
    auto value = [](float v) { return std::isfinite(v) ? QJsonValue(std::round(v * 100.0) / 100.0) : QJsonValue(QJsonValue::Null); };
    QJsonArray stations;
    for (const auto& [name, points] : stations_) {
        QJsonArray list;
        for (const Point& p : points)
            if (p.tMs >= nowUtcMs - kSpanMs) list.append(QJsonArray{static_cast<qint64>(p.tMs), value(p.negative), value(p.positive)});
        stations.append(QJsonObject{{"name", Text(name)}, {"points", list}});
    }
    QJsonArray levels;
    for (const Interval& i : levels_) {
        if (i.toMs && *i.toMs < nowUtcMs - kSpanMs) continue;
        levels.append(QJsonObject{{"from", static_cast<qint64>(i.fromMs)},
                                  {"to", i.toMs ? QJsonValue(static_cast<qint64>(*i.toMs)) : QJsonValue(QJsonValue::Null)},
                                  {"level", i.level}});
    }
    QJsonObject o;
    o["now"] = static_cast<qint64>(nowUtcMs);
    o["from"] = static_cast<qint64>(nowUtcMs - kSpanMs);
    o["stations"] = stations;
    o["levels"] = levels;
    return Compact(o);
}

std::size_t SiteHistory::bytes() const
{
    std::size_t total = sizeof *this + levels_.size() * sizeof(Interval);
    for (const auto& [name, points] : stations_)
        // The map's node and the deque's blocks: at least a block of 512 bytes.
        total += 96 + name.capacity() + std::max<std::size_t>(512, points.size() * sizeof(Point) * 5 / 4);
    return total;
}

}  // namespace quorel::console
