#include "sim/network_mqtt.h"

#include <mosquitto.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace sim {

bool ParseMqttTarget(const std::string& url, MqttTarget* target)
{
    const std::string scheme = "mqtt://";
    if (url.size() > 1024 || url.compare(0, scheme.size(), scheme) != 0) return false;
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size()) return false;
    const std::string authority = rest.substr(0, slash);
    MqttTarget parsed;
    parsed.topic = rest.substr(slash + 1);
    if (parsed.topic.find_first_of("+#") != std::string::npos) return false;
    for (char c : parsed.topic)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    const auto colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (parsed.host.empty()) return false;
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        parsed.port = std::atoi(port.c_str());
        if (parsed.port < 1 || parsed.port > 65535) return false;
    }
    *target = parsed;
    return true;
}

NetworkMqtt::~NetworkMqtt()
{
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
}

void NetworkMqtt::OnConnect(mosquitto*, void* self, int result)
{
    static_cast<NetworkMqtt*>(self)->connectResult_ = result;
}

bool NetworkMqtt::Connect(const MqttTarget& target, std::string* error)
{
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) {
        *error = "cannot make an MQTT client";
        return false;
    }
    topic_ = target.topic;
    mosquitto_connect_callback_set(mosq_, &NetworkMqtt::OnConnect);
    const int connected = mosquitto_connect(mosq_, target.host.c_str(), target.port, 30);
    if (connected != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        *error = "cannot reach the broker " + target.host + ":" + std::to_string(target.port) + ": " +
                 mosquitto_strerror(connected);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connectResult_ < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (connectResult_ != 0) {
        *error = "the broker " + target.host + ":" + std::to_string(target.port) +
                 (connectResult_ < 0 ? std::string(" did not answer") : std::string(" refused the connection"));
        return false;
    }
    return true;
}

bool NetworkMqtt::Publish(const std::string& payload)
{
    return mosq_ != nullptr && mosquitto_publish(mosq_, nullptr, topic_.c_str(), static_cast<int>(payload.size()),
                                                 payload.data(), 0, false) == MOSQ_ERR_SUCCESS;
}

}  // namespace sim
