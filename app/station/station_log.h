// What the station service writes to its journal: every change of state
// once, with its cause — the instrument found, lost and back, the broker
// connected, refused, unreachable, lost and back, readings dropped while it
// was away, each alarm started, cleared and acknowledged, each change of
// the lightning warning's level. A state that
// stays the same writes nothing, however long it lasts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "alarms/alarm_engine.h"
#include "alarms/warning_engine.h"
#include "publish/publisher.h"
#include "readings/readings.h"

class StationLog : public quorel::ReadingsSink, public quorel::alarms::AlarmListener,
                   public quorel::alarms::WarningListener {
public:
    // `write` takes one line without its end; `lang` is the log's language.
    StationLog(std::function<void(const std::string&)> write, int lang);

    // The instrument: `port` names where it is looked for.
    void lookingFor(const std::string& port, int retrySeconds);
    // An attempt to open found nothing or could not open it; `why` may be
    // empty. Written once until the instrument is found.
    void notFound(const std::string& why);
    // A failure the driver reported that left the instrument open.
    void failure(const std::string& text);
    void onConnected(const quorel::Identity& identity) override;
    void onLinkLost(const quorel::LinkLoss& loss) override;
    void onClosed(const quorel::HostTime&) override { connected_ = false; }

    // The publisher's state, looked at after every pass.
    void publisherStatus(const quorel::publish::PublisherStatus& status);

    void alarmStarted(const quorel::alarms::AlarmEvent& event) override;
    void alarmCleared(const quorel::alarms::AlarmEvent& event) override;
    void alarmAcknowledged(const quorel::alarms::AlarmEvent& event) override;
    // The lightning warning's level, once per change, with its reason.
    void warningChanged(const quorel::alarms::WarningChange& change) override;

private:
    void write(const std::string& line) { write_(line); }
    std::string alarmName(const quorel::alarms::AlarmEvent& event) const;

    std::function<void(const std::string&)> write_;
    int lang_;
    std::string port_;
    int retrySeconds_ = 0;
    bool everConnected_ = false;
    bool connected_ = false;
    bool lost_ = false;
    bool notFoundWritten_ = false;
    std::optional<std::pair<quorel::publish::MqttState, quorel::publish::MqttProblem>> broker_;
    bool brokerEverConnected_ = false;
    std::uint64_t droppedWritten_ = 0;
    bool droppingWritten_ = false;
};
