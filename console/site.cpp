#include "console/site.h"

#include <algorithm>
#include <cstdio>

namespace quorel::console {

namespace {

constexpr std::int64_t kLogEveryNs = 10'000'000'000;

bool FieldKey(const std::string& key)
{
    auto starts = [&](std::string_view p) { return key.compare(0, p.size(), p) == 0; };
    return starts("negativeField") || starts("positiveField") || starts("discharge");
}

std::string Printable(std::string_view text)
{
    std::string out(text.substr(0, 100));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    if (text.size() > 100) out += "...";
    return out;
}

Channel ToChannel(const RemoteChannel& c) { return Channel{c.value, c.state}; }

}  // namespace

bool Station::fieldAlarm() const
{
    return warningLevel() >= 2 ||
           std::any_of(alarms.begin(), alarms.end(), [](const RemoteAlarm& a) { return FieldKey(a.key); });
}

bool Station::deliveryFailing() const
{
    return std::any_of(delivery.begin(), delivery.end(), [](const RemoteDeliveryChannel& c) { return c.failing; });
}

SiteConsole::SiteConsole(ConsoleSettings settings) : settings_(std::move(settings))
{
    log_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

void SiteConsole::setSettings(const ConsoleSettings& settings, const HostTime& now)
{
    if (settings.prefix != settings_.prefix) {
        for (auto& [name, s] : stations_) closeStream(s, now, false, {}, {});
        for (auto& [name, s] : stations_) setStationAlarm(s, false, false, now);
        stations_.clear();
    }
    settings_ = settings;
    if (!settings_.siteWarning)
        for (auto& [name, s] : stations_) setStationAlarm(s, false, false, now);
    ++revision_;
    tick(now);
}

std::uint64_t SiteConsole::refusedTotal() const
{
    std::uint64_t total = 0;
    for (std::uint64_t n : refused_) total += n;
    return total;
}

void SiteConsole::refuse(Refusal why, std::string_view topic, const HostTime& now)
{
    const int i = static_cast<int>(why);
    ++refused_[i];
    ++unlogged_[i];
    if (loggedOnce_[i] && now.monotonicNs - lastLogNs_[i] < kLogEveryNs) return;
    loggedOnce_[i] = true;
    lastLogNs_[i] = now.monotonicNs;
    char count[32];
    std::snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(unlogged_[i]));
    unlogged_[i] = 0;
    if (log_)
        log_(std::string("quorel: console: ") + count + " message(s) ignored (" + RefusalKey(why) + "), the last on " +
             Printable(topic));
}

void SiteConsole::handle(std::string_view topic, std::string_view payload, const HostTime& now, bool tooLarge)
{
    if (tooLarge || payload.size() > kMaxMessageBytes) return refuse(Refusal::TooLarge, topic, now);
    std::optional<Refusal> why;
    const auto parts = SplitTopic(settings_.prefix, topic, &why);
    if (!parts) {
        if (why) refuse(*why, topic, now);
        return;
    }
    // The body first: a malformed message creates no row.
    std::optional<RemoteReadings> readings;
    std::optional<std::vector<RemoteAlarm>> alarms;
    std::optional<bool> status;
    std::optional<RemoteInstrument> instrument;
    std::optional<RemoteIdentity> identity;
    std::optional<RemoteLocation> location;
    std::optional<RemoteWarning> warning;
    std::optional<RemoteFlash> flash;
    std::optional<std::vector<RemoteDeliveryChannel>> delivery;
    bool ok = true;
    switch (parts->kind) {
    case TopicKind::Readings: ok = (readings = ParseReadings(payload)).has_value(); break;
    case TopicKind::Alarms: ok = (alarms = ParseAlarms(payload)).has_value(); break;
    case TopicKind::Status: ok = (status = ParseStatus(payload)).has_value(); break;
    case TopicKind::Instrument: ok = (instrument = ParseInstrument(payload)).has_value(); break;
    case TopicKind::Identity: ok = (identity = ParseIdentity(payload)).has_value(); break;
    case TopicKind::Location:
        // An empty retained message removes a position.
        ok = payload.empty() || (location = ParseLocation(payload)).has_value();
        break;
    case TopicKind::Warning:
        // An empty retained message: the station no longer warns.
        ok = payload.empty() || (warning = ParseWarning(payload)).has_value();
        break;
    case TopicKind::Flashes: ok = (flash = ParseFlash(payload)).has_value(); break;
    case TopicKind::Delivery: ok = (delivery = ParseDelivery(payload)).has_value(); break;
    case TopicKind::Settings: break;  // nothing of it is shown
    }
    if (!ok) return refuse(Refusal::BadBody, topic, now);

    auto it = stations_.find(parts->station);
    if (it == stations_.end()) {
        if (stations_.size() >= kMaxStations) return refuse(Refusal::TooManyStations, topic, now);
        it = stations_.emplace(parts->station, Station{}).first;
        it->second.name = parts->station;
    }
    Station& s = it->second;
    s.lastHeardNs = now.monotonicNs;
    s.lastHeardUtcMs = now.utcMs;
    s.revision = ++revision_;
    switch (parts->kind) {
    case TopicKind::Readings: onReadings(s, *readings, now); break;
    case TopicKind::Alarms:
        s.alarms.clear();
        for (RemoteAlarm& a : *alarms)
            if (a.active) s.alarms.push_back(std::move(a));
        evaluateSite(now);
        break;
    case TopicKind::Status: onStatus(s, *status, now); break;
    case TopicKind::Instrument: onInstrument(s, *instrument, now); break;
    case TopicKind::Identity: onIdentity(s, *identity, now); break;
    case TopicKind::Location: s.location = location; break;
    case TopicKind::Warning:
        s.warning = warning;
        evaluateSite(now);
        break;
    case TopicKind::Flashes: onFlash(s, *flash); break;
    case TopicKind::Delivery: s.delivery = std::move(*delivery); break;
    case TopicKind::Settings: break;
    }
}

void SiteConsole::onReadings(Station& s, const RemoteReadings& r, const HostTime& now)
{
    if (s.last && !s.stale) {
        // The station's interval, from the spacing of its messages; a burst
        // after a reconnection does not shrink it below a second.
        s.intervalNs = std::clamp(now.monotonicNs - s.lastReadingNs, kDefaultIntervalNs, kMaxIntervalNs);
    }
    s.last = r;
    s.lastReadingNs = now.monotonicNs;
    s.stale = s.status == StationStatus::Offline || s.status == StationStatus::LastWill;
    if (!stream_ || !s.identity) return;
    openStream(s, now);
    Reading reading;
    reading.time = HostTime{r.timeUtcMs, now.monotonicNs};
    reading.negativeField = ToChannel(r.negativeField);
    reading.positiveField = ToChannel(r.positiveField);
    reading.discharge = ToChannel(r.discharge);
    reading.climateRead = r.temperature || r.humidity || r.usbVoltage;
    reading.temperature = r.temperature;
    reading.humidity = r.humidity;
    reading.usbVoltage = r.usbVoltage;
    stream_->stationReading(s.name, reading);
}

void SiteConsole::onStatus(Station& s, bool online, const HostTime& now)
{
    const StationStatus before = s.status;
    if (online) {
        s.status = StationStatus::Online;
        if (s.stationAlarm && s.link != InstrumentLink::LinkLost) setStationAlarm(s, false, false, now);
    } else {
        // Gone without closing its instrument: the broker published the
        // station's last will.
        const bool will = s.link == InstrumentLink::Connected;
        s.status = will ? StationStatus::LastWill : StationStatus::Offline;
        s.stale = s.last.has_value();
        closeStream(s, now, will, "offline", {});
        if (before == StationStatus::Online) setStationAlarm(s, true, false, now);
    }
    evaluateSite(now);
}

void SiteConsole::onInstrument(Station& s, const RemoteInstrument& r, const HostTime& now)
{
    const auto before = s.link;
    s.link = r.link;
    s.linkTitle = r.title;
    s.linkMessage = r.message;
    switch (r.link) {
    case InstrumentLink::Connected:
        if (s.stationAlarm && s.status == StationStatus::Online) setStationAlarm(s, false, false, now);
        if (s.identity && stream_) openStream(s, now);
        break;
    case InstrumentLink::Closed:
        closeStream(s, now, false, {}, {});
        if (s.stationAlarm && s.status == StationStatus::Online) setStationAlarm(s, false, false, now);
        break;
    case InstrumentLink::LinkLost:
        closeStream(s, now, true, r.title, r.message);
        if (before == InstrumentLink::Connected) setStationAlarm(s, true, true, now);
        break;
    }
}

void SiteConsole::onIdentity(Station& s, const RemoteIdentity& r, const HostTime& now)
{
    const bool changed = !s.identity || s.identity->id != r.id;
    s.identity = r;
    if (!changed || !stream_) return;
    closeStream(s, now, false, {}, {});
    if (s.link == InstrumentLink::Connected) openStream(s, now);
}

void SiteConsole::openStream(Station& s, const HostTime& now)
{
    if (!stream_ || !s.identity) return;
    auto it = streams_.find(s.name);
    if (it != streams_.end()) {
        if (it->second == s.identity->id) return;
        closeStream(s, now, false, {}, {});
    }
    streams_[s.name] = s.identity->id;
    stream_->stationConnected(s.name, Identity{now, s.identity->id, s.identity->port});
}

void SiteConsole::closeStream(Station& s, const HostTime& now, bool lost, const std::string& title,
                              const std::string& message)
{
    auto it = streams_.find(s.name);
    if (it == streams_.end()) return;
    streams_.erase(it);
    if (!stream_) return;
    if (lost)
        stream_->stationLinkLost(s.name, LinkLoss{now, title, message});
    else
        stream_->stationClosed(s.name, now);
}

std::string SiteConsole::instrumentOf(const Station& s) const
{
    return s.identity ? s.identity->id : settings_.prefix + "/" + s.name;
}

template <typename Call>
void SiteConsole::notify(Call call)
{
    const auto listeners = listeners_;
    for (SiteAlarmListener* l : listeners) call(*l);
}

void SiteConsole::setStationAlarm(Station& s, bool active, bool linkLost, const HostTime& now)
{
    if (active && !settings_.siteWarning) return;
    auto it = alarms_.find(s.name);
    s.revision = ++revision_;
    if (active) {
        s.stationAlarm = true;
        if (it != alarms_.end()) {
            if (linkLost && !it->second.linkLost) {
                it->second.linkLost = s.stationAlarmLinkLost = true;
                const SiteAlarmEvent event = it->second;
                notify([&](SiteAlarmListener& l) { l.siteAlarmChanged(event); });
            }
            return;
        }
        SiteAlarmEvent event;
        event.kind = SiteAlarmKind::Station;
        event.station = s.name;
        event.instrument = instrumentOf(s);
        event.site = settings_.prefix;
        event.startUtcMs = now.utcMs;
        event.linkLost = s.stationAlarmLinkLost = linkLost;
        alarms_[s.name] = event;
        notify([&](SiteAlarmListener& l) { l.siteAlarmStarted(event); });
    } else {
        s.stationAlarm = s.stationAlarmLinkLost = false;
        if (it == alarms_.end()) return;
        SiteAlarmEvent event = it->second;
        event.endUtcMs = now.utcMs;
        alarms_.erase(it);
        notify([&](SiteAlarmListener& l) { l.siteAlarmCleared(event); });
    }
}

void SiteConsole::evaluateSite(const HostTime& now)
{
    int inAlarm = 0;
    for (const auto& [name, s] : stations_)
        if (s.status == StationStatus::Online && s.fieldAlarm()) ++inAlarm;
    const bool active = settings_.siteWarning && inAlarm >= settings_.siteWarningStations;
    auto it = alarms_.find(std::string());
    if (active && it == alarms_.end()) {
        SiteAlarmEvent event;
        event.kind = SiteAlarmKind::SiteWarning;
        event.instrument = settings_.prefix;
        event.site = settings_.prefix;
        event.startUtcMs = now.utcMs;
        event.peak = inAlarm;
        alarms_[std::string()] = event;
        ++revision_;
        notify([&](SiteAlarmListener& l) { l.siteAlarmStarted(event); });
    } else if (active && inAlarm > it->second.peak) {
        it->second.peak = inAlarm;
        const SiteAlarmEvent event = it->second;
        notify([&](SiteAlarmListener& l) { l.siteAlarmChanged(event); });
    } else if (!active && it != alarms_.end()) {
        SiteAlarmEvent event = it->second;
        event.endUtcMs = now.utcMs;
        alarms_.erase(it);
        ++revision_;
        notify([&](SiteAlarmListener& l) { l.siteAlarmCleared(event); });
    }
}

std::optional<std::pair<double, double>> SiteConsole::centre() const
{
    if (centre_) return centre_;
    double lat = 0, lon = 0;
    int placed = 0;
    for (const auto& [name, other] : stations_)
        if (other.location) {
            lat += other.location->latitude;
            lon += other.location->longitude;
            ++placed;
        }
    if (placed == 0) return std::nullopt;
    return std::pair{lat / placed, lon / placed};
}

void SiteConsole::onFlash(const Station& s, const RemoteFlash& flash)
{
    // Positions on a plane around the site's centre.
    FlashReport report{s.name, std::nullopt, flash.timeUtcMs, flash.stepKvPerM};
    const auto at = centre();
    if (s.location && at)
        report.position = ToPlane(s.location->latitude, s.location->longitude, at->first, at->second);
    storm_.report(report);
}

SiteLevel SiteConsole::siteLevel() const
{
    SiteLevel level;
    for (const auto& [name, s] : stations_)
        if (s.status == StationStatus::Online && s.warningLevel() > level.level) {
            level.level = s.warningLevel();
            level.station = name;
            level.reason = s.warning->reason;
        }
    const int network = storm_.networkLevel();
    if (network > level.level) {
        level.level = network;
        level.station.clear();
        level.reason = storm_.networkReason();
    }
    return level;
}

void SiteConsole::tick(const HostTime& now)
{
    storm_.tick(now.utcMs);
    if (storm_.flashesInLast10Min() != lastStormFlashes_ || storm_.estimate().motion != lastStormMotion_) {
        lastStormFlashes_ = storm_.flashesInLast10Min();
        lastStormMotion_ = storm_.estimate().motion;
        ++revision_;
    }
    for (auto& [name, s] : stations_) {
        if (!s.last) continue;
        const bool gone = s.status == StationStatus::Offline || s.status == StationStatus::LastWill;
        const bool stale =
            gone || now.monotonicNs - s.lastReadingNs > static_cast<std::int64_t>(settings_.staleIntervals) * s.intervalNs;
        if (stale != s.stale) {
            s.stale = stale;
            s.revision = ++revision_;
        }
    }
    evaluateSite(now);
}

void SiteConsole::acknowledge(const HostTime& now)
{
    for (auto& [key, event] : alarms_) {
        if (event.acknowledgedUtcMs) continue;
        event.acknowledgedUtcMs = now.utcMs;
        const SiteAlarmEvent copy = event;
        notify([&](SiteAlarmListener& l) { l.siteAlarmChanged(copy); });
    }
    ++revision_;
}

std::vector<SiteAlarmEvent> SiteConsole::activeAlarms() const
{
    std::vector<SiteAlarmEvent> out;
    for (const auto& [key, event] : alarms_) out.push_back(event);
    return out;
}

bool SiteConsole::anyUnacknowledged() const
{
    return std::any_of(alarms_.begin(), alarms_.end(), [](const auto& e) { return !e.second.acknowledgedUtcMs; });
}

std::vector<const Station*> SiteConsole::ordered() const
{
    std::vector<const Station*> out;
    out.reserve(stations_.size());
    for (const auto& [name, s] : stations_) out.push_back(&s);
    // The map is already by name; a stable partition keeps that order.
    std::stable_partition(out.begin(), out.end(), [](const Station* s) { return s->inAlarm(); });
    return out;
}

void SiteConsole::addAlarmListener(SiteAlarmListener* listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void SiteConsole::removeAlarmListener(SiteAlarmListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

}  // namespace quorel::console
