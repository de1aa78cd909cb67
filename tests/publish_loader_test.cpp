// libmosquitto (and OpenSSL with it) comes into the process with the first
// MQTT client, not with the program: a desktop that neither publishes nor
// opens the site console never maps it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "publish/publisher.h"

namespace qp = quorel::publish;

namespace {

bool Mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(MosquittoLoader, TheLibraryComesWithTheFirstClientAndWorks)
{
    ASSERT_FALSE(Mapped("/libmosquitto.so")) << "mapped before any client started";

    // A loopback port nobody listens on: the client is made, its network
    // thread runs and it tries to connect.
    qp::PublisherSettings settings;
    settings.mqtt.enabled = true;
    settings.mqtt.broker = "mqtt://127.0.0.1:1";
    settings.mqtt.station = "loader";
    qp::MqttPublisher publisher(settings);
    publisher.start();
    EXPECT_TRUE(Mapped("/libmosquitto.so"));
    EXPECT_NE(publisher.status().problem, qp::MqttProblem::ClientError);
    EXPECT_NE(publisher.status().state, qp::MqttState::Disabled);
    publisher.stop();
}
