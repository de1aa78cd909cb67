// The site console's MQTT client: the subscribing client of mqtt/ on
// <prefix>/+/+.
#pragma once

#include "mqtt/subscriber.h"

namespace quorel::console {

using BrokerSettings = mqtt::BrokerSettings;
using RawMessage = mqtt::RawMessage;
using ClientState = mqtt::ClientState;
using ConsoleClient = mqtt::Subscriber;

}  // namespace quorel::console
