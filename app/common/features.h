// What the program does with one source's stream of readings beyond the
// panels: the history, the alarms and the publisher. The desktop program and
// the station service create one for their instrument; a site console
// creates one per remote station. Subscribed in the order panel (desktop
// only), history, alarms, publisher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_engine.h"
#include "alarms/warning_engine.h"
#include "base/refused_setting.h"
#include "history/network_recorder.h"
#include "history/recorder.h"
#include "history/store.h"
#include "lightning/feed.h"
#include "notify/notifier.h"
#include "publish/publisher.h"
#include "readings/readings.h"

class QSettings;

class Features : public quorel::alarms::AlarmListener, public quorel::alarms::WarningListener {
public:
    // While the thread waits (a transaction's retries, a message box, a
    // dialog's loop) the time-driven work runs at most this often.
    static constexpr std::int64_t WAITING_PASS_EVERY_MS = 200;

    explicit Features(quorel::ReadingsBus& stream) : stream_(stream) {}
    ~Features() override;
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;

    // Opens the history at `databasePath` (a failure leaves recording off
    // with recordingMessage() saying why), loads the alarms from the group
    // [Alarms] and the lightning warning from [Warning] of `settings` and
    // subscribes them.
    void start(const std::string& databasePath, QSettings& settings);
    // Starts publishing with these settings (replacing a publisher that runs).
    void startPublishing(quorel::publish::PublisherSettings settings);
    void stopPublishing();
    // Starts the notifications (ntfy, webhooks) with these settings,
    // replacing any that run; none without a channel.
    void startNotifying(quorel::notify::NotifySettings settings, quorel::notify::Token token,
                        quorel::notify::NotifierOptions options);
    void stopNotifying();
    // Takes the lightning network's feed (from LoadLightningSetup): the
    // features' pass runs it, the publisher publishes its state. Its bus is
    // where the warning takes the network's flashes and the feed's state.
    void startLightning(std::unique_ptr<quorel::lightning::LightningFeed> feed);
    // The time-driven work, never inside a poll step's exchange: the history
    // commit, the alarm clock, the alarm log's writes, the alarm states to
    // the publisher. Runs after every poll step; a call made while it runs
    // (from a wait inside it) returns at once.
    void pass();
    // The same from a wait: runs when WAITING_PASS_EVERY_MS have passed
    // since the last pass, so a reply that comes at its usual pace is
    // never held up.
    void passWhileWaiting();
    // Unsubscribes everything, commits what is buffered, publishes offline.
    void stop();

    quorel::ReadingsBus& stream() { return stream_; }
    quorel::history::Store* store() { return store_.get(); }
    quorel::history::Recorder* recorder() { return recorder_.get(); }
    quorel::alarms::AlarmEngine& alarms() { return engine_; }
    quorel::alarms::WarningEngine& warning() { return warning_; }
    quorel::publish::MqttPublisher* publisher() { return publisher_.get(); }
    quorel::notify::Notifier* notifier() { return notifier_.get(); }
    // The lightning network's feed; none without a source.
    quorel::lightning::LightningFeed* lightning() { return lightning_.get(); }
    // The notification channels' changes since the last call (failing,
    // recovered, dropping), one line each in the program's language.
    std::vector<std::string> takeDeliveryLines();
    // Empty while recording works; else why it stopped, in `lang`.
    std::string recordingMessage(int lang) const;
    // The values of [History], [Alarms] and [Warning] refused at start() (reported on
    // standard error then).
    const std::vector<RefusedSetting>& refusedSettings() const { return refused_; }

    // AlarmListener: every change goes to the alarm log and the publisher.
    void alarmStarted(const quorel::alarms::AlarmEvent& event) override;
    void alarmCleared(const quorel::alarms::AlarmEvent& event) override;
    // A new peak waits for the next publication; a station alarm's new
    // reason (a silence that became a lost link) is published at once.
    void alarmPeakUpdated(const quorel::alarms::AlarmEvent& event) override;
    void alarmAcknowledged(const quorel::alarms::AlarmEvent& event) override { changed(event); }
    // WarningListener: the levels go to the alarm log (kinds "watch" and
    // "warning"), the levels and the flashes to the publisher.
    void warningChanged(const quorel::alarms::WarningChange& change) override;
    void flashDetected(const quorel::alarms::Flash& flash) override;
    // Told once, on standard error.
    void networkUnplaced() override;

private:
    // The instrument lost and back, for the notifications.
    class LinkWatch : public quorel::ReadingsSink {
    public:
        explicit LinkWatch(Features& features) : features_(features) {}
        void onConnected(const quorel::Identity& identity) override;
        void onLinkLost(const quorel::LinkLoss& loss) override;

    private:
        Features& features_;
        bool lost_ = false;
    };

    void notifyWarning(const quorel::alarms::WarningChange& change);
    void notifyAlarm(const quorel::alarms::AlarmEvent& event, bool started);
    void notifyBroker();
    void changed(const quorel::alarms::AlarmEvent& event, bool publishNow = true);
    void publishAlarmStates();
    void publishWarning(bool force);
    void recordFlashes();
    void publishLightning(bool force);
    void stopLightning();

    quorel::ReadingsBus& stream_;
    std::unique_ptr<quorel::history::Store> store_;
    std::unique_ptr<quorel::history::Recorder> recorder_;
    quorel::alarms::AlarmEngine engine_;
    quorel::alarms::WarningEngine warning_;
    std::int64_t warningStartUtcMs_[3] = {};  // the start of the level's current interval
    std::vector<quorel::alarms::Flash> pendingFlashes_;  // to the publisher and the history after the step
    bool warningChanged_ = false;
    std::string publishedWarning_;  // what was last published, less its time
    std::unique_ptr<quorel::publish::MqttPublisher> publisher_;
    std::unique_ptr<quorel::notify::Notifier> notifier_;
    std::unique_ptr<quorel::lightning::LightningFeed> lightning_;
    std::unique_ptr<quorel::history::NetworkRecorder> networkRecorder_;  // the feed's flashes into the history
    std::string publishedLightning_;  // the state and reason last published
    std::string publishedLightningCounts_;
    std::int64_t lightningPublishedNs_ = 0;
    LinkWatch linkWatch_{*this};
    std::vector<std::string> deliveryLines_;
    bool brokerWasConnected_ = false;
    bool brokerLost_ = false;
    std::string deliveryPublished_;
    std::vector<quorel::history::AlarmLogEntry> pendingLog_;
    std::string stationReason_;  // the station alarm's reason last told
    std::vector<RefusedSetting> refused_;
    bool started_ = false;
    bool alarmsChanged_ = false;
    bool passing_ = false;
    std::int64_t lastPassNs_ = 0;
};
