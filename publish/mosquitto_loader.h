// libmosquitto is loaded when the first MQTT client starts (see
// mosquitto_loader.cpp), or earlier through this.
#pragma once

namespace quorel::publish {

// Loads libmosquitto now, once; false when it is missing. A program that
// knows it will publish loads it at its start, while little else is
// resident, rather than in the middle of its work.
bool LoadMosquitto();

}  // namespace quorel::publish
