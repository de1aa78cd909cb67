// What the program does with the stream of readings beyond the panels: the
// history, the alarms and the publisher, shared by the desktop program and
// the station service. Created once at start, subscribed in the order
// panel (desktop only), history, alarms, publisher.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_engine.h"
#include "base/refused_setting.h"
#include "history/recorder.h"
#include "history/store.h"
#include "publish/publisher.h"

class QSettings;

class Features : public quorel::alarms::AlarmListener {
public:
    Features() = default;
    ~Features() override;
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;

    // Opens the history at `databasePath` (a failure leaves recording off
    // with recordingMessage() saying why), loads the alarms from the group
    // [Alarms] of `settings` and subscribes both.
    void Start(const std::string& databasePath, QSettings& settings);
    // Starts publishing with these settings (replacing a publisher that runs).
    void StartPublishing(quorel::publish::PublisherSettings settings);
    void StopPublishing();
    // Work that must not happen inside a poll step: the history commit, the
    // alarm clock, the alarm log's writes. Runs once per main-loop pass.
    void Pass();
    // Unsubscribes everything, commits what is buffered, publishes offline.
    void Stop();

    quorel::history::Store* Store() { return store_.get(); }
    quorel::history::Recorder* Recorder() { return recorder_.get(); }
    quorel::alarms::AlarmEngine& Alarms() { return engine_; }
    quorel::publish::MqttPublisher* Publisher() { return publisher_.get(); }
    // Empty while recording works; else why it stopped, in `lang`.
    std::string RecordingMessage(int lang) const;
    // The values of [History] and [Alarms] refused at Start() (reported on
    // standard error then).
    const std::vector<RefusedSetting>& RefusedSettings() const { return refused_; }

    // AlarmListener: every change goes to the alarm log and the publisher.
    void alarmStarted(const quorel::alarms::AlarmEvent& event) override { Changed(event); }
    void alarmCleared(const quorel::alarms::AlarmEvent& event) override { Changed(event); }
    void alarmPeakUpdated(const quorel::alarms::AlarmEvent& event) override { Changed(event, false); }
    void alarmAcknowledged(const quorel::alarms::AlarmEvent& event) override { Changed(event); }

private:
    void Changed(const quorel::alarms::AlarmEvent& event, bool publishNow = true);
    void PublishAlarmStates();

    std::unique_ptr<quorel::history::Store> store_;
    std::unique_ptr<quorel::history::Recorder> recorder_;
    quorel::alarms::AlarmEngine engine_;
    std::unique_ptr<quorel::publish::MqttPublisher> publisher_;
    std::vector<quorel::history::AlarmLogEntry> pendingLog_;
    std::vector<RefusedSetting> refused_;
    bool started_ = false;
    bool alarmsChanged_ = false;
};
