// The simulated lightning-location network's flashes published to an MQTT
// broker, one message per flash, as a community network's relay sends them.
// libmosquitto's own thread does the network work.
#pragma once

#include <atomic>
#include <string>

struct mosquitto;

namespace sim {

struct MqttTarget {
    std::string host;
    int port = 1883;
    std::string topic;
};
// mqtt://HOST[:PORT]/TOPIC (the topic may hold '/', no wildcards); false
// for anything else.
bool ParseMqttTarget(const std::string& url, MqttTarget* target);

class NetworkMqtt {
public:
    NetworkMqtt() = default;
    ~NetworkMqtt();
    NetworkMqtt(const NetworkMqtt&) = delete;
    NetworkMqtt& operator=(const NetworkMqtt&) = delete;

    // Connects and waits (at most 5 s) for the broker's answer; false with
    // `error` set when there is none or it refuses.
    bool Connect(const MqttTarget& target, std::string* error);
    // One message on the topic (QoS 0, not retained); false when it could
    // not be handed to the client.
    bool Publish(const std::string& payload);

private:
    static void OnConnect(mosquitto*, void* self, int result);

    mosquitto* mosq_ = nullptr;
    std::string topic_;
    std::atomic<int> connectResult_{-1};
};

}  // namespace sim
