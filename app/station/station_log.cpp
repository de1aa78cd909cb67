#include "app/station/station_log.h"

#include "alarms/alarm_texts.h"
#include "base/text.h"

using namespace quorel;
using publish::MqttProblem;
using publish::MqttState;

namespace {

const LocalText lookingText{{"suche das Messgerät an %1", "looking for the instrument on %1",
                             "recherche de l'instrument sur %1"}};
const LocalText notFoundText{{"kein Messgerät an %1%2; neuer Versuch alle %3 s",
                              "no instrument on %1%2; trying again every %3 s",
                              "aucun instrument sur %1%2 ; nouvel essai toutes les %3 s"}};
const LocalText connectedText{{"Messgerät verbunden an %1: %2", "instrument connected on %1: %2",
                               "instrument connecté sur %1 : %2"}};
const LocalText backText{{"Messgerät wieder da an %1: %2", "instrument back on %1: %2",
                          "instrument de retour sur %1 : %2"}};
const LocalText lostText{{"Messgerät verloren (%1); neuer Versuch alle %2 s",
                          "instrument lost (%1); trying again every %2 s",
                          "instrument perdu (%1) ; nouvel essai toutes les %2 s"}};
const LocalText brokerConnectedText{{"MQTT: mit dem Broker verbunden", "MQTT: connected to the broker",
                                     "MQTT : connecté au broker"}};
const LocalText brokerBackText{{"MQTT: Broker wieder verbunden", "MQTT: broker connected again",
                                "MQTT : broker de nouveau connecté"}};
const LocalText droppedText{{"MQTT: %1 Messwert-Nachrichten verworfen, solange der Broker fehlte",
                             "MQTT: %1 readings messages dropped while the broker was away",
                             "MQTT : %1 messages de mesures abandonnés pendant l'absence du broker"}};
const LocalText droppingText{{"MQTT: Warteschlange voll, die ältesten Messwerte werden verworfen",
                              "MQTT: queue full, the oldest readings are being dropped",
                              "MQTT : file pleine, les mesures les plus anciennes sont abandonnées"}};
const LocalText alarmStartedText{{"Alarm begonnen: %1", "alarm started: %1", "alarme déclenchée : %1"}};
const LocalText alarmClearedText{{"Alarm beendet: %1", "alarm cleared: %1", "alarme terminée : %1"}};
const LocalText warningRaisedText{{"Gewitterwarnung: Stufe %1 (%2), Grund: %3",
                                   "lightning warning: level %1 (%2), reason: %3",
                                   "alerte orage : niveau %1 (%2), raison : %3"}};
const LocalText warningLoweredText{{"Gewitterwarnung: Stufe %1 (%2), %3", "lightning warning: level %1 (%2), %3",
                                    "alerte orage : niveau %1 (%2), %3"}};
const LocalText levelNames[] = {{{"Entwarnung", "clear", "fin d'alerte"}},
                                {{"Vorwarnung", "watch", "vigilance"}},
                                {{"Warnung", "warning", "alerte"}}};
const LocalText alarmAcknowledgedText{{"Alarm quittiert: %1", "alarm acknowledged: %1", "alarme acquittée : %1"}};

}  // namespace

StationLog::StationLog(std::function<void(const std::string&)> write, int lang)
    : write_(std::move(write)), lang_(lang)
{
}

void StationLog::lookingFor(const std::string& port, int retrySeconds)
{
    port_ = port;
    retrySeconds_ = retrySeconds;
    write(Fill(lookingText.Or(lang_), {port_}));
}

void StationLog::notFound(const std::string& why)
{
    // A lost instrument was written when it was lost; the attempts after
    // that stay quiet until it is back.
    if (notFoundWritten_ || lost_) return;
    notFoundWritten_ = true;
    write(Fill(notFoundText.Or(lang_), {port_, why.empty() ? std::string() : " (" + why + ")",
                                        std::to_string(retrySeconds_)}));
}

void StationLog::failure(const std::string& text) { write(text); }

void StationLog::onConnected(const Identity& identity)
{
    const std::string where = identity.port.empty() ? port_ : identity.port;
    write(Fill((everConnected_ ? backText : connectedText).Or(lang_), {where, identity.id}));
    everConnected_ = true;
    connected_ = true;
    lost_ = false;
    notFoundWritten_ = false;
}

void StationLog::onLinkLost(const LinkLoss& loss)
{
    // An instrument that fails while it is being opened is not found yet:
    // notFound() says so.
    if (!connected_) return;
    connected_ = false;
    lost_ = true;
    const std::string why = loss.title.empty() ? loss.message : loss.title + ": " + loss.message;
    write(Fill(lostText.Or(lang_), {why, std::to_string(retrySeconds_)}));
}

void StationLog::publisherStatus(const publish::PublisherStatus& status)
{
    const std::pair<MqttState, MqttProblem> now{status.state, status.problem};
    if (!broker_ || *broker_ != now) {
        const bool wasConnected = broker_ && broker_->first == MqttState::Connected;
        broker_ = now;
        if (status.state == MqttState::Connected) {
            write((brokerEverConnected_ ? brokerBackText : brokerConnectedText).Or(lang_));
            brokerEverConnected_ = true;
            if (status.droppedReadings > droppedWritten_) {
                write(Fill(droppedText.Or(lang_), {std::to_string(status.droppedReadings - droppedWritten_)}));
                droppedWritten_ = status.droppedReadings;
            }
        } else if (status.state != MqttState::Disabled || wasConnected) {
            // The drops get lines of their own.
            publish::PublisherStatus state = status;
            state.droppedReadings = 0;
            write(publish::StatusText(state, lang_));
        }
    }
    // The first drop is written as it happens, the count when the broker is
    // back.
    if (status.state != MqttState::Connected && status.droppedReadings > droppedWritten_ && !droppingWritten_) {
        droppingWritten_ = true;
        write(droppingText.Or(lang_));
    }
    if (status.state == MqttState::Connected) droppingWritten_ = false;
}

std::string StationLog::alarmName(const alarms::AlarmEvent& event) const
{
    for (alarms::AlarmKind kind : alarms::ALL_KINDS)
        if (event.kind == alarms::KindKey(kind)) return alarms::NameWithReason(kind, event.reason, lang_);
    return event.kind;
}

void StationLog::alarmStarted(const alarms::AlarmEvent& event)
{
    write(Fill(alarmStartedText.Or(lang_), {alarmName(event)}));
}

void StationLog::alarmCleared(const alarms::AlarmEvent& event)
{
    write(Fill(alarmClearedText.Or(lang_), {alarmName(event)}));
}

void StationLog::alarmAcknowledged(const alarms::AlarmEvent& event)
{
    write(Fill(alarmAcknowledgedText.Or(lang_), {alarmName(event)}));
}

void StationLog::warningChanged(const alarms::WarningChange& change)
{
    if (change.to < 0 || change.to > 2) return;
    const LocalText& text = change.to > change.from ? warningRaisedText : warningLoweredText;
    write(Fill(text.Or(lang_), {std::to_string(change.to), levelNames[change.to].Or(lang_), change.reason}));
}
