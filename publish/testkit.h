// A Mosquitto broker run as a child process on a loopback port, and a
// subscriber that records what arrives: for the tests and the benchmark.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace quorel::publish::testkit {

inline constexpr const char* kMosquittoBroker = "/usr/sbin/mosquitto";

// A port nobody listens on right now (bound once on 127.0.0.1, released).
int FreeLoopbackPort();

// CPU time of this process, all threads, user and system, in seconds (for
// the benchmarks).
double ProcessCpuSeconds();

// Calls `condition` every few milliseconds until it holds or `timeoutMs`
// has passed; returns its last result.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

class BrokerProcess {
public:
    // `folder` holds the generated configuration and the broker's log.
    explicit BrokerProcess(std::string folder);
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Starts the broker with a plain listener on 127.0.0.1:`port` plus
    // `extraConfig` (more listeners, TLS, password file; a key given there
    // replaces the default of the same name) and waits until
    // every port in `waitPorts` (default: `port`) accepts connections.
    bool start(int port, const std::string& extraConfig = {}, std::vector<int> waitPorts = {});
    void stop();
    bool running() const { return pid_ > 0; }
    std::string log() const;

private:
    std::string folder_;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retain = false;
};

class Subscriber {
public:
    Subscriber();
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Connects to 127.0.0.1:`port`, subscribes to `filter` and returns once
    // the broker has acknowledged the subscription.
    // With a `clientId` and `persistent`, the broker keeps the subscription
    // and queues messages for it while this subscriber is away (also over a
    // broker restart with persistence).
    bool connect(int port, const std::string& filter = "#", int timeoutMs = 5000, const std::string& clientId = {},
                 bool persistent = false);
    std::vector<Received> messages() const;
    std::vector<Received> on(const std::string& topic) const;
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& condition, int timeoutMs) const;
    // The last message on `topic` once its payload is `payload`.
    bool waitForPayload(const std::string& topic, const std::string& payload, int timeoutMs) const;
    void clear();
    // Called on the subscriber's network thread for each message.
    void setListener(std::function<void(const Received&)> listener);

private:
    static void OnMessage(mosquitto*, void*, const mosquitto_message*);
    static void OnSubscribe(mosquitto*, void*, int, int, const int*);

    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Received> messages_;
    bool subscribed_ = false;
    std::function<void(const Received&)> listener_;
};

}  // namespace quorel::publish::testkit
