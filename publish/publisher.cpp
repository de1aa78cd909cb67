#include "publish/publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "publish/texts.h"

namespace quorel::publish {
namespace {

// Messages handed to the client and not yet acknowledged; the rest waits
// in our own bounded queue, where the drop rules apply.
constexpr int kWindow = 16;

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttProblem ConnackProblem(int rc)
{
    switch (rc) {
    case 1:     // 3.1.1: unacceptable protocol version
    case 0x84:  // 5: unsupported protocol version
        return MqttProblem::ProtocolRefused;
    case 3:     // server unavailable
    case 0x88:
    case 0x89:  // server busy
        return MqttProblem::Unreachable;
    case 4:     // bad user name or password
    case 5:     // not authorised: what Mosquitto answers to a wrong password
    case 0x86:
    case 0x87:
    case 0x8C:  // bad authentication method
        return MqttProblem::AuthRefused;
    case 0x8A:  // banned
        return MqttProblem::NotAuthorized;
    default:
        return MqttProblem::ClientError;
    }
}

bool Lasting(MqttProblem p)
{
    return p == MqttProblem::AuthRefused || p == MqttProblem::NotAuthorized || p == MqttProblem::TlsFailure ||
           p == MqttProblem::ProtocolRefused || p == MqttProblem::HostNotFound;
}

}  // namespace

std::string StatusText(const PublisherStatus& status, int language)
{
    std::string text;
    switch (status.state) {
    case MqttState::Disabled:
        text = LocalText{{"MQTT: aus", "MQTT: off", "MQTT : désactivé"}}.Or(language);
        break;
    case MqttState::Connecting:
        text = status.problem == MqttProblem::WaitingForName
                   ? LocalText{{"MQTT: wartet auf den Namen des Messgeräts", "MQTT: waiting for the instrument's name",
                                "MQTT : attend le nom de l'instrument"}}
                         .Or(language)
                   : LocalText{{"MQTT: verbinde …", "MQTT: connecting …", "MQTT : connexion …"}}.Or(language);
        break;
    case MqttState::Connected:
        text = LocalText{{"MQTT: verbunden", "MQTT: connected", "MQTT : connecté"}}.Or(language);
        break;
    case MqttState::Disconnected:
        text = LocalText{{"MQTT: getrennt", "MQTT: disconnected", "MQTT : déconnecté"}}.Or(language);
        break;
    case MqttState::Error:
        switch (status.problem) {
        case MqttProblem::HostNotFound:
            text = LocalText{{"MQTT: Broker-Host nicht gefunden", "MQTT: broker host not found",
                              "MQTT : hôte du broker introuvable"}}
                       .Or(language);
            break;
        case MqttProblem::Unreachable:
            text =
                LocalText{{"MQTT: Broker nicht erreichbar, neuer Versuch folgt", "MQTT: broker not reachable, retrying",
                           "MQTT : broker injoignable, nouvel essai à venir"}}
                    .Or(language);
            break;
        case MqttProblem::ConnectionLost:
            text = LocalText{{"MQTT: Verbindung verloren, neuer Versuch folgt", "MQTT: connection lost, retrying",
                              "MQTT : connexion perdue, nouvel essai à venir"}}
                       .Or(language);
            break;
        case MqttProblem::AuthRefused:
            text = LocalText{{"MQTT: Broker lehnt die Anmeldung ab (Benutzername oder Passwort)",
                              "MQTT: broker refused the login (user name or password)",
                              "MQTT : le broker refuse la connexion (nom d'utilisateur ou mot de passe)"}}
                       .Or(language);
            break;
        case MqttProblem::NotAuthorized:
            text = LocalText{{"MQTT: Broker verweigert den Zugang", "MQTT: broker denied access",
                              "MQTT : le broker refuse l'accès"}}
                       .Or(language);
            break;
        case MqttProblem::TlsFailure:
            text = LocalText{{"MQTT: TLS fehlgeschlagen (Zertifikat des Brokers nicht bestätigt)",
                              "MQTT: TLS failed (broker certificate not verified)",
                              "MQTT : échec TLS (certificat du broker non vérifié)"}}
                       .Or(language);
            break;
        case MqttProblem::ProtocolRefused:
            text = LocalText{{"MQTT: Broker unterstützt diese MQTT-Version nicht",
                              "MQTT: broker does not support this MQTT version",
                              "MQTT : le broker ne prend pas en charge cette version de MQTT"}}
                       .Or(language);
            break;
        case MqttProblem::BadConfig:
            text = LocalText{{"MQTT: Einstellungen ungültig", "MQTT: settings invalid", "MQTT : paramètres incorrects"}}
                       .Or(language);
            break;
        default:
            text = LocalText{{"MQTT: Fehler", "MQTT: error", "MQTT : erreur"}}.Or(language);
            break;
        }
        break;
    }
    if (status.droppedReadings > 0)
        text += Fill(LocalText{{" (%1 Messwerte verworfen)", " (%1 readings dropped)", " (%1 mesures abandonnées)"}}.Or(
                         language),
                     {std::to_string(status.droppedReadings)});
    return text;
}

MqttPublisher::MqttPublisher(PublisherSettings settings) : settings_(std::move(settings))
{
    settings_.maxQueuedReadings = std::max<std::size_t>(settings_.maxQueuedReadings, 1);
    settings_.mqtt.intervalSeconds = std::clamp(settings_.mqtt.intervalSeconds, kMinInterval, kMaxInterval);
}

MqttPublisher::~MqttPublisher()
{
    stop(0);
}

void MqttPublisher::start()
{
    if (started_)
        return;
    started_ = true;
    MqttConfig& m = settings_.mqtt;
    if (CheckMqttConfig(m, kEnglish) || m.broker.empty()) {
        badConfig_ = true;
        std::lock_guard lock(mutex_);
        status_.state = MqttState::Error;
        status_.problem = MqttProblem::BadConfig;
        return;
    }
    if (!m.station.empty()) {
        resolveStation(m.station, "");
    } else {
        std::lock_guard lock(mutex_);
        status_.state = MqttState::Connecting;
        status_.problem = MqttProblem::WaitingForName;
    }
}

void MqttPublisher::resolveStation(const std::string& name, const std::string& fallback)
{
    if (!started_ || stopCalled_ || mosq_ != nullptr || badConfig_)
        return;
    const MqttConfig& m = settings_.mqtt;
    const std::string station = m.station.empty() ? TopicSafeName(name, fallback) : m.station;
    std::string base = m.prefix + "/" + station;
    {
        std::lock_guard lock(mutex_);
        base_ = base;
    }
    loadDiscoveryRecord();
    if (settings_.location)
        enqueueState("location", LocationJson(settings_.location->latitude, settings_.location->longitude,
                                              settings_.location->label));
    if (m.homeAssistant) {
        const DiscoveryContext context = discoveryContext(base);
        for (auto& d : HomeAssistantDiscovery(context))
            publishDiscovery(std::move(d));
        for (const auto& key : alarmKeys_)
            publishDiscovery(HomeAssistantAlarmDiscovery(context, key));
    }
    removeStaleDiscovery();
    connectClient();
}

void MqttPublisher::connectClient()
{
    InitLibrary();
    const MqttConfig& m = settings_.mqtt;
    std::string base;
    {
        std::lock_guard lock(mutex_);
        base = base_;
        status_.state = MqttState::Connecting;
        status_.problem = MqttProblem::None;
    }
    std::string clientId = settings_.clientId;
    if (clientId.empty())
        clientId = "quorel-" + base.substr(base.rfind('/') + 1).substr(0, 40) + "-" + std::to_string(::getpid());
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    auto fail = [&](MqttProblem problem) {
        std::lock_guard lock(mutex_);
        status_.state = MqttState::Error;
        status_.problem = problem;
    };
    if (mosq_ == nullptr)
        return fail(MqttProblem::ClientError);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         m.protocol == MqttProtocol::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttPublisher::OnPublish);
    mosquitto_log_callback_set(mosq_, &MqttPublisher::OnLog);
    const std::string statusTopic = base + "/status";
    if (mosquitto_will_set(mosq_, statusTopic.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS)
        return fail(MqttProblem::BadConfig);
    if (!m.user.empty() &&
        mosquitto_username_pw_set(mosq_, m.user.c_str(),
                                  settings_.password.empty() ? nullptr : settings_.password.reveal().c_str()) !=
            MOSQ_ERR_SUCCESS)
        return fail(MqttProblem::BadConfig);
    if (m.address.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (!m.caFile.empty())
            rc = mosquitto_tls_set(mosq_, m.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        else
            rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // Peer verification and the host name check stay on: never insecure.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(MqttProblem::TlsFailure);
    }
    mosquitto_reconnect_delay_set(mosq_, static_cast<unsigned>(std::max(1, settings_.reconnectMinSeconds)),
                                  static_cast<unsigned>(std::max(1, settings_.reconnectMaxSeconds)), true);
    mosquitto_max_inflight_messages_set(mosq_, kWindow);

    // The network thread first: a first connection attempt that fails is
    // then retried by it like any later one.
    loopRunning_ = mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
    if (!loopRunning_)
        return fail(MqttProblem::ClientError);
    const int rc = mosquitto_connect_async(mosq_, m.address.host.c_str(), m.address.port, settings_.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        fail(rc == MOSQ_ERR_EAI     ? MqttProblem::HostNotFound
             : rc == MOSQ_ERR_TLS   ? MqttProblem::TlsFailure
             : rc == MOSQ_ERR_ERRNO ? MqttProblem::Unreachable
                                    : MqttProblem::ClientError);
}

void MqttPublisher::stop(int waitMs)
{
    if (!started_)
        return;
    stopCalled_ = true;
    flushInterval();
    started_ = false;
    if (mosq_ != nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
        std::unique_lock lock(mutex_);
        drained_.wait_until(lock, deadline, [&] { return !connected_ || (queue_.empty() && inflight_ == 0); });
        stopping_ = true;
        const bool online = connected_;
        const std::string statusTopic = base_ + "/status";
        if (online)
            ++inflight_;
        lock.unlock();
        if (online) {
            const int rc = mosquitto_publish(mosq_, nullptr, statusTopic.c_str(), 7, "offline", 1, true);
            lock.lock();
            if (rc != MOSQ_ERR_SUCCESS)
                --inflight_;
            drained_.wait_until(lock, deadline, [&] { return !connected_ || inflight_ == 0; });
            lock.unlock();
        }
        {
            // Everything went out before the stop: the removals are done.
            std::unique_lock check(mutex_);
            const bool delivered = online && queue_.empty() && inflight_ == 0;
            check.unlock();
            if (delivered && !staleTopics_.empty()) {
                staleTopics_.clear();
                writeDiscoveryRecord();
            }
        }
        mosquitto_disconnect(mosq_);
        if (loopRunning_)
            mosquitto_loop_stop(mosq_, false);
        loopRunning_ = false;
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    std::lock_guard lock(mutex_);
    connected_ = false;
    if (status_.problem != MqttProblem::BadConfig) {
        status_.state = MqttState::Disconnected;
        status_.problem = MqttProblem::None;
    }
}

// ---- the readings stream (poll thread) ----

void MqttPublisher::onConnected(const Identity& identity)
{
    if (!started_)
        return;
    identity_ = identity;
    identityKnown_ = true;
    enqueueState("identity", IdentityJson(identity));
    enqueueState("instrument", InstrumentJson("connected", identity.time.utcMs));
    const std::string base = baseTopic();
    if (settings_.mqtt.homeAssistant && !base.empty())
        for (auto& d : HomeAssistantDiscovery(discoveryContext(base)))
            publishDiscovery(std::move(d));
}

void MqttPublisher::onReading(const Reading& reading)
{
    if (!started_)
        return;
    const std::int64_t interval = std::int64_t{settings_.mqtt.intervalSeconds} * 1'000'000'000;
    if (!aggregate_.empty() && reading.time.monotonicNs - aggregate_.firstMonotonicNs() >= interval)
        flushInterval();
    aggregate_.add(reading);
}

void MqttPublisher::onSettings(const DeviceSettings& settings)
{
    if (!started_)
        return;
    enqueueState("settings", SettingsJson(settings));
    resolveStation(settings.name, identityKnown_ ? identity_.id : std::string());
}

void MqttPublisher::onClosed(const HostTime& time)
{
    if (!started_)
        return;
    flushInterval();
    enqueueState("instrument", InstrumentJson("closed", time.utcMs));
}

void MqttPublisher::onLinkLost(const LinkLoss& loss)
{
    if (!started_)
        return;
    flushInterval();
    enqueueState("instrument", InstrumentJson("linkLost", loss.time.utcMs, loss.title, loss.message));
}

void MqttPublisher::publishDelivery(std::string body)
{
    if (!started_)
        return;
    enqueueState("delivery", std::move(body));
}

void MqttPublisher::publishAlarms(const std::vector<PublishedAlarm>& alarms)
{
    if (!started_)
        return;
    Message message{Kind::Alarm, "alarms", AlarmsJson(alarms, NowHostTime().utcMs), true};
    {
        std::lock_guard lock(mutex_);
        retained_["alarms"] = message;
    }
    enqueue(std::move(message));
    const std::string base = baseTopic();
    for (const auto& a : alarms) {
        if (alarmKeys_.size() >= kMaxAlarmKeys || !alarmKeys_.insert(a.key).second)
            continue;
        if (settings_.mqtt.homeAssistant && !base.empty())
            publishDiscovery(HomeAssistantAlarmDiscovery(discoveryContext(base), a.key));
    }
}

void MqttPublisher::publishWarning(const PublishedWarning& warning)
{
    if (!started_)
        return;
    enqueueState("warning", WarningJson(warning, NowHostTime().utcMs));
}

void MqttPublisher::publishFlash(const PublishedFlash& flash)
{
    if (!started_)
        return;
    enqueue(Message{Kind::Alarm, "flashes", FlashJson(flash), false});
}

void MqttPublisher::flushInterval()
{
    if (aggregate_.empty())
        return;
    // No name from the instrument by the end of the first interval: take
    // the identity (or the fixed fallback).
    if (mosq_ == nullptr && settings_.mqtt.station.empty())
        resolveStation("", identityKnown_ ? identity_.id : std::string());
    settleDiscoveryRecord();
    enqueue(Message{Kind::Reading, "readings", aggregate_.take(), false});
}

PublisherStatus MqttPublisher::status() const
{
    std::lock_guard lock(mutex_);
    PublisherStatus s = status_;
    s.queued = queue_.size();
    return s;
}

std::string MqttPublisher::baseTopic() const
{
    std::lock_guard lock(mutex_);
    return base_;
}

// ---- the queue ----

void MqttPublisher::enqueueState(const std::string& topic, std::string payload)
{
    Message message{Kind::State, topic, std::move(payload), true};
    {
        std::lock_guard lock(mutex_);
        retained_[topic] = message;
    }
    enqueue(std::move(message));
}

std::size_t* MqttPublisher::waitingOf(Kind kind)
{
    switch (kind) {
    case Kind::Reading: return &queuedReadings_;
    case Kind::Alarm: return &queuedAlarms_;
    case Kind::State: return nullptr;
    }
    return nullptr;
}

void MqttPublisher::enqueue(Message message)
{
    {
        std::lock_guard lock(mutex_);
        switch (message.kind) {
        case Kind::Reading:
        case Kind::Alarm: {
            // Each kind is bounded on its own: past its bound the oldest
            // waiting message of the kind goes, and is counted.
            const Kind kind = message.kind;
            std::size_t& waiting = *waitingOf(kind);
            const std::size_t limit = kind == Kind::Reading ? settings_.maxQueuedReadings : kMaxQueuedAlarms;
            if (waiting >= limit) {
                const auto oldest =
                    std::find_if(queue_.begin(), queue_.end(), [kind](const Message& m) { return m.kind == kind; });
                if (oldest != queue_.end()) {
                    queue_.erase(oldest);
                    --waiting;
                    ++(kind == Kind::Reading ? status_.droppedReadings : status_.droppedAlarms);
                }
            }
            ++waiting;
            queue_.push_back(std::move(message));
            break;
        }
        case Kind::State: {
            // A retained state: only its latest body matters.
            const auto waiting = std::find_if(queue_.begin(), queue_.end(), [&](const Message& m) {
                return m.kind == Kind::State && m.topic == message.topic;
            });
            if (waiting != queue_.end())
                waiting->payload = std::move(message.payload);
            else
                queue_.push_back(std::move(message));
            break;
        }
        }
    }
    pump();
}

void MqttPublisher::pump()
{
    pumpAgain_.store(true);
    while (pumpAgain_.load()) {
        std::unique_lock pumping(pumpMutex_, std::try_to_lock);
        if (!pumping.owns_lock())
            return;  // the thread pumping now sees pumpAgain_ and goes round once more
        pumpAgain_.store(false);
        pumpOnce();
    }
}

void MqttPublisher::pumpOnce()
{
    for (;;) {
        Message message;
        std::string topic;
        {
            std::lock_guard lock(mutex_);
            if (!connected_ || stopping_ || inflight_ >= kWindow || queue_.empty() || mosq_ == nullptr)
                return;
            message = std::move(queue_.front());
            queue_.pop_front();
            if (std::size_t* waiting = waitingOf(message.kind))
                --*waiting;
            ++inflight_;
            topic = message.topic.find('/') == std::string::npos ? base_ + "/" + message.topic : message.topic;
        }
        const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(message.payload.size()),
                                         message.payload.data(), 1, message.retain);
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        std::lock_guard lock(mutex_);
        --inflight_;
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_NOMEM) {
            // Back to the front, in order, for the next connection.
            if (std::size_t* waiting = waitingOf(message.kind))
                ++*waiting;
            queue_.push_front(std::move(message));
            return;
        }
        if (message.kind == Kind::Reading)
            ++status_.droppedReadings;  // refused by the client itself (size): cannot ever go
    }
}

// ---- the client's callbacks (network thread) ----

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard lock(p->mutex_);
        if (rc != 0) {
            p->status_.state = MqttState::Error;
            p->status_.problem = ConnackProblem(rc);
            return;
        }
        p->connected_ = true;
        // A new connection starts with an empty window: what the client
        // still holds from the last one it sends again by itself, and an
        // acknowledgement that never comes must not stall the queue.
        p->inflight_ = 0;
        p->status_.state = MqttState::Connected;
        p->status_.problem = MqttProblem::None;
        auto waiting = [&](const std::string& topic) {
            return std::any_of(p->queue_.begin(), p->queue_.end(),
                               [&](const Message& m) { return m.kind != Kind::Reading && m.topic == topic; });
        };
        // The broker may have lost its retained messages (restart without
        // persistence): send every current state again, after what waits.
        for (const auto& [topic, message] : p->retained_) {
            if (waiting(topic))
                continue;
            if (std::size_t* count = p->waitingOf(message.kind))
                ++*count;
            p->queue_.push_back(message);
        }
        p->queue_.erase(std::remove_if(p->queue_.begin(), p->queue_.end(),
                                       [](const Message& m) { return m.kind == Kind::State && m.topic == "status"; }),
                        p->queue_.end());
        p->queue_.push_front(Message{Kind::State, "status", "online", true});
    }
    p->pump();
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p->mutex_);
    const bool wasConnected = p->connected_;
    p->connected_ = false;
    if (p->stopping_) {
        p->status_.state = MqttState::Disconnected;
        p->status_.problem = MqttProblem::None;
    } else if (!(p->status_.state == MqttState::Error && Lasting(p->status_.problem))) {
        p->status_.state = MqttState::Error;
        p->status_.problem = rc == MOSQ_ERR_TLS ? MqttProblem::TlsFailure
                             : wasConnected     ? MqttProblem::ConnectionLost
                                                : MqttProblem::Unreachable;
    }
    p->drained_.notify_all();
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int)
{
    auto* p = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard lock(p->mutex_);
        if (p->inflight_ > 0)
            --p->inflight_;
        p->drained_.notify_all();
    }
    p->pump();
}

void MqttPublisher::OnLog(mosquitto*, void* self, int level, const char* text)
{
    // The client logs no credentials; only its TLS errors are of use here.
    if (level != MOSQ_LOG_ERR || text == nullptr || std::strncmp(text, "OpenSSL Error", 13) != 0)
        return;
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p->mutex_);
    p->status_.state = MqttState::Error;
    p->status_.problem = MqttProblem::TlsFailure;
}

}  // namespace quorel::publish
