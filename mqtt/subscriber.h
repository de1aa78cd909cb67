// An MQTT client that subscribes to one topic filter (and may publish) through
// libmosquitto, whose network thread only puts the raw messages in a
// bounded queue; the main thread takes them in the features' pass. The site
// console's stations and a lightning network's feed both come in this way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace quorel::mqtt {

struct BrokerSettings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string caFile;  // empty: the system's CA store (TLS only)
    std::string user;
    std::string password;  // handed to the client, then wiped here
    bool protocol5 = false;
    std::string clientId;  // empty: <clientIdPrefix>-<pid>
    int keepAliveSeconds = 30;
    // A retained last will (QoS 1) the broker publishes when the client
    // vanishes; empty topic: none.
    std::string willTopic;
    std::string willPayload;
};

struct RawMessage {
    std::string topic;
    std::string payload;
    bool tooLarge = false;  // the body was dropped on arrival
};

// What is subscribed and how much of a message is taken.
struct Subscription {
    std::string filter;                   // e.g. quorel/+/+
    std::size_t maxPayloadBytes = 65536;  // a longer body is dropped on arrival (tooLarge)
    std::string clientIdPrefix = "quorel";
};

enum class ClientState { Off, Connecting, Connected, Disconnected, Error };

inline constexpr std::size_t kMaxQueuedMessages = 8192;
inline constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;

class Subscriber {
public:
    Subscriber() = default;
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Starts the network thread and the connection (retried by itself,
    // 1 s doubling to 60 s). False when the client could not be set up.
    bool start(BrokerSettings settings, Subscription subscription);
    void stop();
    bool running() const { return mosq_ != nullptr; }

    // Up to `max` waiting messages, oldest first.
    std::vector<RawMessage> take(std::size_t max);
    ClientState state() const { return state_.load(); }
    // Messages dropped because the queue was full.
    std::uint64_t dropped() const { return dropped_.load(); }

    // Publishes `payload` on `topic` with QoS 1. A retained message is kept
    // (its latest body per topic) and published again on every connection,
    // so a client that was away brings the broker up to date.
    void publish(const std::string& topic, const std::string& payload, bool retain);
    // Waits at most `timeoutMs` until every message handed over is
    // acknowledged; true when so.
    bool flush(int timeoutMs);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    void send(const std::string& topic, const std::string& payload, bool retain);

    mosquitto* mosq_ = nullptr;
    Subscription subscription_;
    std::atomic<ClientState> state_{ClientState::Off};
    std::atomic<std::uint64_t> dropped_{0};
    std::mutex mutex_;
    std::deque<RawMessage> queue_;
    std::size_t queuedBytes_ = 0;
    // Published by this client: the retained bodies in the order of their
    // first publication, and the messages not yet acknowledged.
    std::vector<std::pair<std::string, std::string>> retained_;
    int inflight_ = 0;
    std::condition_variable acknowledged_;
};

}  // namespace quorel::mqtt
