#include "app/common/features.h"

#include <QSettings>

#include <cmath>
#include <cstdio>
#include <utility>

#include "alarms/alarm_settings.h"
#include "alarms/lightning.h"
#include "alarms/warning_config.h"
#include "alarms/warning_texts.h"
#include "base/alarm_kind_names.h"
#include "base/text.h"
#include "base/shared.h"
#include "history/retention_settings.h"
#include "readings/readings.h"

using namespace quorel;

namespace {

const LocalText kInstrumentLost{{"Messgerät verloren: %1", "instrument lost: %1", "instrument perdu : %1"}};
const LocalText kInstrumentBack{{"Messgerät wieder verbunden", "instrument connected again",
                                 "instrument de nouveau connecté"}};
const LocalText kBrokerLost{{"Broker verloren: %1", "broker lost: %1", "broker perdu : %1"}};
const LocalText kBrokerBack{{"Broker wieder verbunden", "broker connected again", "broker de nouveau connecté"}};

}  // namespace

Features::~Features() { stop(); }

void Features::start(const std::string& databasePath, QSettings& settings)
{
    const history::RetentionSettings retention = history::LoadRetentionSettings(settings, language);
    refused_ = retention.problems;
    history::StoreOptions options;
    options.retentionDays = retention.keepDays;
    options.fullRateDays = retention.fullRateDays;
    store_ = std::make_unique<history::Store>(databasePath, options);
    recorder_ = std::make_unique<history::Recorder>(*store_);
    const alarms::LoadedAlarmSettings loaded = alarms::LoadAlarmSettings(settings, language);
    engine_.setConfig(loaded.config);
    refused_.insert(refused_.end(), loaded.refused.begin(), loaded.refused.end());
    alarms::LoadedWarningSettings warning = alarms::LoadWarningSettings(settings, language);
    // Where the station stands ([Station], as the station publishes it):
    // the network's flashes are placed round it.
    bool latOk = false, lonOk = false;
    const double lat = settings.value("Station/latitude").toString().trimmed().toDouble(&latOk);
    const double lon = settings.value("Station/longitude").toString().trimmed().toDouble(&lonOk);
    if (latOk && lonOk && std::fabs(lat) <= 90 && std::fabs(lon) <= 180) warning.config.position = alarms::GeoPoint{lat, lon};
    warning_.setConfig(warning.config);
    refused_.insert(refused_.end(), warning.refused.begin(), warning.refused.end());
    // Standard error: the journal for the station service.
    ReportRefused(refused_, language);
    engine_.addListener(this);
    stream_.subscribe(recorder_.get());
    stream_.subscribe(&engine_);
    warning_.addListener(this);
    stream_.subscribe(&warning_);
    started_ = true;
}

void Features::startPublishing(publish::PublisherSettings settings)
{
    stopPublishing();
    publisher_ = std::make_unique<publish::MqttPublisher>(std::move(settings));
    publisher_->start();
    stream_.subscribe(publisher_.get());
    publishAlarmStates();
    publishWarning(true);
    publishLightning(true);
}

void Features::startLightning(std::unique_ptr<lightning::LightningFeed> feed)
{
    stopLightning();
    lightning_ = std::move(feed);
    publishedLightning_.clear();
    if (!lightning_) return;
    // The warning takes the network's flashes and the feed's state, beside
    // the stream of readings; the history keeps the flashes with their
    // distance from the station.
    lightning_->bus().subscribe(&warning_);
    if (store_ && store_->isOpen()) {
        const std::optional<alarms::GeoPoint> position = warning_.config().position;
        history::NetworkRecorder::DistanceKm distance;
        if (position) {
            distance = [at = *position](double latitude, double longitude) -> std::optional<double> {
                return alarms::DistanceKm(at, {latitude, longitude});
            };
        }
        networkRecorder_ = std::make_unique<history::NetworkRecorder>(*store_, std::move(distance));
        lightning_->bus().subscribe(networkRecorder_.get());
    }
}

void Features::stopLightning()
{
    if (!lightning_) return;
    lightning_->stop(NowHostTime());
    lightning_->bus().unsubscribe(&warning_);
    if (networkRecorder_) {
        lightning_->bus().unsubscribe(networkRecorder_.get());
        networkRecorder_.reset();  // writes what waits
    }
}

void Features::publishLightning(bool force)
{
    if (!publisher_ || !lightning_) return;
    const FeedStatus& status = lightning_->status();
    static constexpr const char* kStates[] = {"off", "connecting", "live", "lost"};
    publish::PublishedLightning published{kStates[static_cast<int>(status.state)], status.sinceUtcMs, status.reason,
                                          lightning_->flashes10min(), lightning_->dropped()};
    // Retained: a change of state at once, the counts every 10 s at most.
    const std::string key = published.state + '|' + published.reason;
    const std::string counts = std::to_string(published.flashes10min) + '|' + std::to_string(published.dropped);
    const std::int64_t now = NowHostTime().monotonicNs;
    if (!force && key == publishedLightning_ &&
        (counts == publishedLightningCounts_ || now - lightningPublishedNs_ < 10'000'000'000LL))
        return;
    publishedLightning_ = key;
    publishedLightningCounts_ = counts;
    lightningPublishedNs_ = now;
    publisher_->publishLightning(publish::LightningJson(published, NowHostTime().utcMs));
}

void Features::stopPublishing()
{
    if (!publisher_) return;
    stream_.unsubscribe(publisher_.get());
    publisher_->stop();
    publisher_.reset();
}

void Features::startNotifying(notify::NotifySettings settings, notify::Token token, notify::NotifierOptions options)
{
    stopNotifying();
    if (!settings.anyChannel()) return;
    notifier_ = std::make_unique<notify::Notifier>(std::move(settings), std::move(token), std::move(options));
    stream_.subscribe(&linkWatch_);
}

void Features::stopNotifying()
{
    if (!notifier_) return;
    stream_.unsubscribe(&linkWatch_);
    notifier_.reset();
}

std::vector<std::string> Features::takeDeliveryLines() { return std::exchange(deliveryLines_, {}); }

void Features::alarmStarted(const alarms::AlarmEvent& event)
{
    if (event.kind == alarms::KindKey(alarms::AlarmKind::Station)) stationReason_ = event.reason;
    changed(event);
    notifyAlarm(event, true);
}

void Features::alarmPeakUpdated(const alarms::AlarmEvent& event)
{
    const bool ownStation = event.site.empty() && event.kind == alarms::KindKey(alarms::AlarmKind::Station);
    changed(event, ownStation && event.reason != std::exchange(stationReason_, event.reason));
}

void Features::alarmCleared(const alarms::AlarmEvent& event)
{
    changed(event);
    notifyAlarm(event, false);
}

void Features::notifyAlarm(const alarms::AlarmEvent& event, bool started)
{
    if (!notifier_) return;
    notify::NotifyEvent n;
    n.sinceUtcMs = event.startUtcMs;
    n.timeUtcMs = started ? event.startUtcMs : event.endUtcMs.value_or(0);
    if (event.kind == alarms::KindKey(alarms::AlarmKind::Station)) {
        // No readings from the instrument: a fault of the station.
        n.kind = started ? notify::EventKind::StationFault : notify::EventKind::StationRecovered;
        if (const LocalText* name = AlarmKindName(event.kind)) n.reason = name->Or(language);
    } else {
        n.kind = started ? notify::EventKind::AlarmStarted : notify::EventKind::AlarmCleared;
        n.alarmKind = event.kind;
    }
    notifier_->submit(std::move(n));
}

void Features::LinkWatch::onLinkLost(const LinkLoss& loss)
{
    if (!features_.notifier_) return;
    lost_ = true;
    notify::NotifyEvent n;
    n.kind = notify::EventKind::StationFault;
    n.sinceUtcMs = loss.time.utcMs;
    n.timeUtcMs = loss.time.utcMs;
    n.reason = Fill(kInstrumentLost.Or(language), {loss.title});
    features_.notifier_->submit(std::move(n));
}

void Features::LinkWatch::onConnected(const Identity& identity)
{
    if (!features_.notifier_ || !lost_) return;
    lost_ = false;
    notify::NotifyEvent n;
    n.kind = notify::EventKind::StationRecovered;
    n.sinceUtcMs = identity.time.utcMs;
    n.timeUtcMs = identity.time.utcMs;
    n.reason = kInstrumentBack.Or(language);
    features_.notifier_->submit(std::move(n));
}

// The broker lost after it was connected is a fault of the station; its
// return the recovery. Each is told once.
void Features::notifyBroker()
{
    if (!notifier_ || !publisher_) return;
    const publish::PublisherStatus status = publisher_->status();
    const bool connected = status.state == publish::MqttState::Connected;
    const bool lost = !connected && status.state != publish::MqttState::Connecting;
    notify::NotifyEvent n;
    if (connected && brokerLost_) {
        brokerLost_ = false;
        n.kind = notify::EventKind::StationRecovered;
        n.reason = kBrokerBack.Or(language);
        notifier_->submit(std::move(n));
    } else if (lost && brokerWasConnected_ && !brokerLost_) {
        brokerLost_ = true;
        n.kind = notify::EventKind::StationFault;
        n.reason = Fill(kBrokerLost.Or(language), {publish::StatusText(status, language)});
        notifier_->submit(std::move(n));
    }
    brokerWasConnected_ = brokerWasConnected_ || connected;
}

void Features::changed(const alarms::AlarmEvent& event, bool publishNow)
{
    history::AlarmLogEntry entry;
    entry.instrument = event.instrument;
    entry.site = event.site;
    entry.kind = event.kind;
    entry.startUtcMs = event.startUtcMs;
    entry.endUtcMs = event.endUtcMs;
    entry.peak = event.peak;
    entry.acknowledgedUtcMs = event.acknowledgedUtcMs;
    // The last change of an alarm is what the log keeps; written after the
    // step, never inside it.
    for (auto& pending : pendingLog_) {
        if (pending.instrument == entry.instrument && pending.site == entry.site && pending.kind == entry.kind &&
            pending.startUtcMs == entry.startUtcMs) {
            pending = entry;
            alarmsChanged_ = alarmsChanged_ || publishNow;
            return;
        }
    }
    pendingLog_.push_back(entry);
    alarmsChanged_ = alarmsChanged_ || publishNow;
}

void Features::publishAlarmStates()
{
    if (!publisher_) return;
    std::vector<publish::PublishedAlarm> states;
    for (alarms::AlarmKind kind : alarms::ALL_KINDS) {
        const alarms::AlarmState& state = engine_.state(kind);
        publish::PublishedAlarm alarm;
        alarm.key = alarms::KindKey(kind);
        alarm.active = state.active;
        alarm.sinceUtcMs = state.active ? state.sinceUtcMs : 0;
        alarm.peak = alarms::PublishedPeak(kind, state);
        alarm.acknowledged = state.acknowledged;
        if (kind == alarms::AlarmKind::Station) {
            alarm.withReason = true;
            if (state.active) alarm.reason = alarms::StationReasonKey(alarms::ReasonOf(state));
        }
        states.push_back(alarm);
    }
    publisher_->publishAlarms(states);
}

void Features::warningChanged(const alarms::WarningChange& change)
{
    // Each level above 0 is an interval in the alarm log: a warning lies
    // within its watch. The peak is the level.
    static const char* const kinds[] = {"", "watch", "warning"};
    for (int level = 1; level <= 2; ++level) {
        const bool starts = change.from < level && change.to >= level;
        const bool ends = change.to < level && change.from >= level;
        if (!starts && !ends) continue;
        if (starts) warningStartUtcMs_[level] = change.utcMs;
        alarms::AlarmEvent event;
        event.instrument = change.instrument;
        event.kind = kinds[level];
        event.startUtcMs = warningStartUtcMs_[level];
        if (ends) event.endUtcMs = change.utcMs;
        event.peak = level;
        changed(event, false);
    }
    warningChanged_ = true;
    notifyWarning(change);
}

void Features::notifyWarning(const alarms::WarningChange& change)
{
    if (!notifier_ || change.from == change.to) return;
    // A rise is told as its level; a drop to a watch as the watch that goes
    // on; the end as the all-clear of the level that ended.
    const notify::EventKind kind = change.to == 2   ? notify::EventKind::Warning
                                   : change.to == 1 ? notify::EventKind::Watch
                                                    : notify::EventKind::AllClear;
    notify::NotifyEvent n = notify::MakeEvent(kind, alarms::WarningReasonText(change.reason, language),
                                              change.to > 0 ? change.utcMs : warningStartUtcMs_[change.from]);
    n.level = change.to > 0 ? change.to : change.from;
    n.timeUtcMs = change.utcMs;
    notifier_->submit(std::move(n));
}

void Features::networkUnplaced()
{
    static const LocalText text{{"Blitzmessnetz: ohne [Station] latitude/longitude lassen sich die Blitze nicht verorten; "
                                 "sie werden nicht beachtet.",
                                 "Lightning network: without [Station] latitude/longitude its flashes cannot be placed; "
                                 "they are ignored.",
                                 "Réseau de localisation : sans [Station] latitude/longitude ses éclairs ne peuvent être "
                                 "situés ; ils sont ignorés."}};
    std::fprintf(stderr, "%s\n", text.Or(language));
}

void Features::flashDetected(const alarms::Flash& flash)
{
    pendingFlashes_.push_back(flash);
    warningChanged_ = true;
}

void Features::publishWarning(bool force)
{
    if (!publisher_) return;
    for (const alarms::Flash& flash : pendingFlashes_)
        publisher_->publishFlash({flash.utcMs, flash.stepKvPerM, alarms::DistanceKey(flash.distance)});
    const alarms::WarningState state = warning_.state();
    publish::PublishedWarning published;
    published.level = state.level;
    published.sinceUtcMs = state.sinceUtcMs;
    published.reason = state.reason;
    published.clearsIn = state.clearsIn;
    published.flashes10min = state.flashes10min;
    if (state.nearestFlash) published.nearestFlash = alarms::DistanceKey(*state.nearestFlash);
    published.blind = state.blind;
    if (state.storm)
        published.storm = publish::PublishedWarning::Storm{state.storm->bearingDeg, state.storm->distanceKm,
                                                           alarms::MotionKey(state.storm->motion),
                                                           state.storm->speedKmh, state.storm->arrivalMin};
    // Retained, so sent on a change only; the countdown by the minute.
    const std::string key = std::to_string(published.level) + '|' + published.reason + '|' +
                            std::to_string(published.flashes10min) + '|' + published.nearestFlash + '|' +
                            (published.blind ? "b" : "") + '|' +
                            (published.clearsIn ? std::to_string((*published.clearsIn + 59) / 60) : "-") + '|' +
                            // The storm by the kilometre and the minute.
                            (published.storm ? std::to_string(std::lround(published.storm->distanceKm)) + ',' +
                                                   std::to_string(std::lround(published.storm->bearingDeg / 10)) + ',' +
                                                   published.storm->motion + ',' +
                                                   std::to_string(std::lround(published.storm->arrivalMin.value_or(-1)))
                                             : "-");
    if (!force && !warningChanged_ && key == publishedWarning_) return;
    warningChanged_ = false;
    publishedWarning_ = key;
    publisher_->publishWarning(published);
}

void Features::recordFlashes()
{
    if (store_ && store_->isOpen()) {
        for (const alarms::Flash& flash : pendingFlashes_)
            store_->addFlash({flash.instrument, flash.utcMs, flash.stepKvPerM, alarms::DistanceKey(flash.distance)});
    }
    pendingFlashes_.clear();
}

void Features::pass()
{
    if (!started_ || passing_) return;
    passing_ = true;
    lastPassNs_ = NowHostTime().monotonicNs;
    if (recorder_) recorder_->pass();
    engine_.tick(NowHostTime());
    warning_.tick(NowHostTime());
    publishWarning(false);
    if (lightning_) {
        lightning_->pass(NowHostTime());
        publishLightning(false);
    }
    if (networkRecorder_) networkRecorder_->pass(NowHostTime().monotonicNs);
    if (alarmsChanged_) {
        alarmsChanged_ = false;
        publishAlarmStates();
    }
    if (!pendingLog_.empty() && store_ && store_->isOpen()) {
        for (const auto& entry : pendingLog_) store_->upsertAlarm(entry);
    }
    pendingLog_.clear();
    recordFlashes();
    if (notifier_) {
        notifyBroker();
        for (auto& change : notifier_->pass()) deliveryLines_.push_back(std::move(change.text));
        if (publisher_) {
            // Retained and sent again on each change of a channel's state.
            std::string body = notifier_->deliveryJson();
            const std::string withoutTime = body.substr(body.find(",\"channels\""));
            if (withoutTime != deliveryPublished_) {
                deliveryPublished_ = withoutTime;
                publisher_->publishDelivery(std::move(body));
            }
        }
    }
    passing_ = false;
}

void Features::passWhileWaiting()
{
    if (!started_ || passing_) return;
    if (NowHostTime().monotonicNs - lastPassNs_ < WAITING_PASS_EVERY_MS * 1'000'000) return;
    pass();
}

void Features::stop()
{
    if (!started_) return;
    started_ = false;
    if (lightning_) {
        stopLightning();
        publishLightning(true);
    }
    stopNotifying();
    stopPublishing();
    stream_.unsubscribe(&engine_);
    engine_.removeListener(this);
    stream_.unsubscribe(&warning_);
    warning_.removeListener(this);
    if (recorder_) {
        stream_.unsubscribe(recorder_.get());
        recorder_->flush();
    }
    if (store_ && store_->isOpen()) {
        for (const auto& entry : pendingLog_) store_->upsertAlarm(entry);
    }
    pendingLog_.clear();
    recordFlashes();
    recorder_.reset();
    store_.reset();
}

std::string Features::recordingMessage(int lang) const
{
    if (!recorder_) return {};
    return recorder_->message(lang);
}
