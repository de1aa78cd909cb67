// A lightning-location network's view of a storm's flashes: which of them it
// detects (by kind), where it places them (a Gaussian error), when it
// delivers them (a latency with jitter), and now and then a flash placed
// where none was. Two grades, with figures from published performance
// studies of such networks (see network.cpp and docs/simulator-network.md):
// a national network of professional sensors and a community network of
// volunteers' receivers. Deterministic from the seed; pure standard C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/storm/thunderstorm.h"

namespace sim::storm {

enum class NetworkGrade { National, Community };
const char* NetworkName(NetworkGrade grade);
std::optional<NetworkGrade> NetworkFromName(std::string_view name);

struct NetworkParameters {
    double groundDetection = 0;  // share of ground flashes located
    double cloudDetection = 0;   // share of cloud flashes located
    double locationSigmaKm = 0;  // Gaussian error of the place, per axis (east, north)
    double latencyMinS = 0;      // delay from the flash to its delivery:
    double latencyMaxS = 0;      // uniform between these
    double falseShare = 0;       // false detections per flash of the storm
    double falseRadiusKm = 0;    // a false detection lands within this of the flashes' centre
};
const NetworkParameters& Parameters(NetworkGrade grade);

// One flash as the network delivers it; times in storm seconds.
struct NetworkFlash {
    double timeS = 0;      // when the flash happened, as the network times it
    double receivedS = 0;  // when the network delivers it
    Position where;        // where it places it
    bool cloudToGround = false;
    bool falseDetection = false;  // no flash was there
};

// What the network makes of `flashes`, ordered by the time it delivers them.
std::vector<NetworkFlash> Observe(const std::vector<Flash>& flashes, const NetworkParameters& network,
                                  std::uint64_t seed);

// network.csv: "time_utc,latitude,longitude,kind,received_utc", kind
// ground or cloud, times as in flashes.csv; storm time 0 is `zeroUtcMs`.
std::string NetworkHeader();
std::string NetworkLine(const NetworkFlash& flash, GeoPoint centre, std::int64_t zeroUtcMs);
// The message of a community network's MQTT relay for one flash:
// {"time":<ns since the epoch>,"lat":..,"lon":..,"alt":0,"pol":0,"delay":<s>}.
std::string NetworkJson(const NetworkFlash& flash, GeoPoint centre, std::int64_t zeroUtcMs);

}  // namespace sim::storm
