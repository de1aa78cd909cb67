#include "app/common/features.h"

#include <QSettings>

#include "alarms/alarm_settings.h"
#include "alarms/warning_config.h"
#include "base/shared.h"
#include "history/retention_settings.h"
#include "readings/readings.h"

using namespace quorel;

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
    const alarms::LoadedWarningSettings warning = alarms::LoadWarningSettings(settings, language);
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
}

void Features::stopPublishing()
{
    if (!publisher_) return;
    stream_.unsubscribe(publisher_.get());
    publisher_->stop();
    publisher_.reset();
}

void Features::changed(const alarms::AlarmEvent& event, bool publishNow)
{
    history::AlarmLogEntry entry;
    entry.instrument = event.instrument;
    entry.kind = event.kind;
    entry.startUtcMs = event.startUtcMs;
    entry.endUtcMs = event.endUtcMs;
    entry.peak = event.peak;
    entry.acknowledgedUtcMs = event.acknowledgedUtcMs;
    // The last change of an alarm is what the log keeps; written after the
    // step, never inside it.
    for (auto& pending : pendingLog_) {
        if (pending.instrument == entry.instrument && pending.kind == entry.kind &&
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
    // Retained, so sent on a change only; the countdown by the minute.
    const std::string key = std::to_string(published.level) + '|' + published.reason + '|' +
                            std::to_string(published.flashes10min) + '|' + published.nearestFlash + '|' +
                            (published.blind ? "b" : "") + '|' +
                            (published.clearsIn ? std::to_string((*published.clearsIn + 59) / 60) : "-");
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
    if (alarmsChanged_) {
        alarmsChanged_ = false;
        publishAlarmStates();
    }
    if (!pendingLog_.empty() && store_ && store_->isOpen()) {
        for (const auto& entry : pendingLog_) store_->upsertAlarm(entry);
    }
    pendingLog_.clear();
    recordFlashes();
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
