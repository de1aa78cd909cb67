#include "mqtt/subscriber.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace quorel::mqtt {

namespace {

void Wipe(std::string& text)
{
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

Subscriber::~Subscriber() { stop(); }

bool Subscriber::start(BrokerSettings settings, Subscription subscription)
{
    stop();
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    subscription_ = std::move(subscription);
    std::string id = settings.clientId.empty() ? subscription_.clientIdPrefix + "-" + std::to_string(::getpid())
                                               : settings.clientId;
    mosq_ = mosquitto_new(id.c_str(), true, this);
    auto fail = [&] {
        Wipe(settings.password);
        if (mosq_ != nullptr) mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        state_ = ClientState::Error;
        return false;
    };
    if (mosq_ == nullptr) return fail();
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, settings.protocol5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &Subscriber::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &Subscriber::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &Subscriber::OnMessage);
    mosquitto_publish_callback_set(mosq_, &Subscriber::OnPublish);
    if (!settings.willTopic.empty() &&
        mosquitto_will_set(mosq_, settings.willTopic.c_str(), static_cast<int>(settings.willPayload.size()),
                           settings.willPayload.data(), 1, true) != MOSQ_ERR_SUCCESS)
        return fail();
    if (!settings.user.empty() &&
        mosquitto_username_pw_set(mosq_, settings.user.c_str(),
                                  settings.password.empty() ? nullptr : settings.password.c_str()) != MOSQ_ERR_SUCCESS)
        return fail();
    Wipe(settings.password);
    if (settings.tls) {
        int rc = settings.caFile.empty() ? mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                         : mosquitto_tls_set(mosq_, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        // The broker's certificate and host name are always checked.
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail();
    }
    mosquitto_reconnect_delay_set(mosq_, 1, 60, true);
    state_ = ClientState::Connecting;
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return fail();
    // A first attempt that fails is retried by the network thread.
    const int rc = mosquitto_connect_async(mosq_, settings.host.c_str(), settings.port, settings.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI) {
        mosquitto_loop_stop(mosq_, true);
        return fail();
    }
    return true;
}

void Subscriber::stop()
{
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    state_ = ClientState::Off;
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedBytes_ = 0;
    inflight_ = 0;
}

void Subscriber::publish(const std::string& topic, const std::string& payload, bool retain)
{
    {
        std::lock_guard lock(mutex_);
        if (retain) {
            auto it = std::find_if(retained_.begin(), retained_.end(), [&](const auto& r) { return r.first == topic; });
            if (it == retained_.end())
                retained_.emplace_back(topic, payload);
            else
                it->second = payload;
        }
    }
    if (state_ == ClientState::Connected) send(topic, payload, retain);
}

void Subscriber::send(const std::string& topic, const std::string& payload, bool retain)
{
    if (mosq_ == nullptr) return;
    int mid = 0;
    {
        std::lock_guard lock(mutex_);
        ++inflight_;
    }
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(mutex_);
        --inflight_;
        acknowledged_.notify_all();
    }
}

bool Subscriber::flush(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return acknowledged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return inflight_ <= 0; });
}

void Subscriber::OnPublish(mosquitto*, void* self, int)
{
    auto* client = static_cast<Subscriber*>(self);
    std::lock_guard lock(client->mutex_);
    if (client->inflight_ > 0) --client->inflight_;
    client->acknowledged_.notify_all();
}

std::vector<RawMessage> Subscriber::take(std::size_t max)
{
    std::vector<RawMessage> out;
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(max, queue_.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        queuedBytes_ -= queue_.front().topic.size() + queue_.front().payload.size();
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return out;
}

void Subscriber::OnConnect(mosquitto* mosq, void* self, int rc)
{
    auto* client = static_cast<Subscriber*>(self);
    if (rc != 0) {
        client->state_ = ClientState::Error;
        return;
    }
    client->state_ = ClientState::Connected;
    // QoS 1: the stations publish with it; retained states arrive first.
    mosquitto_subscribe(mosq, nullptr, client->subscription_.filter.c_str(), 1);
    std::vector<std::pair<std::string, std::string>> retained;
    {
        std::lock_guard lock(client->mutex_);
        retained = client->retained_;
    }
    for (const auto& [topic, payload] : retained) client->send(topic, payload, true);
}

void Subscriber::OnDisconnect(mosquitto*, void* self, int)
{
    auto* client = static_cast<Subscriber*>(self);
    if (client->state_ != ClientState::Off) client->state_ = ClientState::Disconnected;
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<Subscriber*>(self);
    if (message == nullptr || message->topic == nullptr) return;
    RawMessage raw;
    raw.topic.assign(message->topic, std::min<std::size_t>(std::strlen(message->topic), 1024));
    if (message->payloadlen < 0 || static_cast<std::size_t>(message->payloadlen) > client->subscription_.maxPayloadBytes)
        raw.tooLarge = true;
    else if (message->payloadlen > 0)
        raw.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    const std::size_t bytes = raw.topic.size() + raw.payload.size();
    std::lock_guard lock(client->mutex_);
    if (client->queue_.size() >= kMaxQueuedMessages || client->queuedBytes_ + bytes > kMaxQueuedBytes) {
        ++client->dropped_;
        return;
    }
    client->queuedBytes_ += bytes;
    client->queue_.push_back(std::move(raw));
}

}  // namespace quorel::mqtt
