#include "sim/storm/network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "sim/storm/library.h"

namespace sim::storm {
namespace {

// A national network of professional sensors (LF time of arrival and
// direction finding, baselines of 100 to 300 km).
//  - Ground flashes: flash detection efficiency 90 to 98 % in validations
//    against tower currents, triggered lightning and video: 94 % in Florida
//    (Mallick et al. 2014, J. Geophys. Res. Atmos. 119, 3825), 96 to 98 % in
//    Austria and Belgium (Schulz et al. 2016, Nat. Hazards Earth Syst. Sci.
//    16, 595). We take 90 %, the low end, for a site that may lie off the
//    network's centre.
//  - Cloud flashes: 50 to 60 % after the 2013 sensor upgrade of the US
//    national network, validated against lightning mapping arrays (Murphy
//    and Nag 2015, 95th AMS Annual Meeting, paper 8.2). We take 50 %.
//  - Location: median error about 100 m in the centre of the European
//    network and better than 500 m over most of it (Schulz et al. 2016);
//    334 m median for Florida's triggered strokes (Mallick et al. 2014).
//    A Gaussian per axis of 0.2 km gives a median radial error of 0.24 km
//    (1.18 sigma) and a 95th percentile of 0.49 km.
//  - Latency: delivery to subscribers is not part of these studies; real-time
//    feeds of such networks pass flashes on in batches, seconds to about a
//    minute after the flash. We draw it uniformly from 5 to 60 s.
//  - False detections: events placed far from any lightning (sensor data
//    wrongly associated) were below 0.1 % of all events of the US network
//    before its 2018 processor change (Murphy et al. 2021, J. Atmos. Oceanic
//    Technol. 38, 573). We place 0.1 % of the storm's flash count where no
//    flash was.
constexpr NetworkParameters kNational{0.90, 0.50, 0.20, 5, 60, 0.001, 30};

// A community network of volunteers' VLF receivers, 50 to 250 km apart,
// locating by time of arrival on a central server that publishes within
// seconds (the network's own documentation, docs.lightningmaps.org).
//  - Detection: no peer-reviewed validation against ground truth is at hand;
//    the project and the comparisons its operators publish give up to 90 %
//    where receivers are dense and much less elsewhere, mostly ground strokes
//    and the strongest cloud pulses. We take 70 % of ground flashes and 25 %
//    of cloud flashes (cloud flashes radiate weaker VLF pulses).
//  - Location: a median error of 2 to 5 km in the dense regions; a Gaussian
//    per axis of 2.5 km gives a median radial error of 2.9 km.
//  - Latency: the relay's "delay" field shows a few seconds; uniform 2 to 6 s.
//  - False detections: more than a professional network (receivers in noisy
//    places); we place 1 % of the storm's flash count where no flash was.
constexpr NetworkParameters kCommunity{0.70, 0.25, 2.5, 2, 6, 0.01, 30};

// Uniform in [0, 1) from 53 bits of the generator: the same on every platform.
double Unit(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// A standard normal number (Box-Muller), platform independent as Unit().
double Gaussian(std::mt19937_64& random)
{
    const double u = 1 - Unit(random);  // (0, 1]
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * Unit(random));
}

}  // namespace

const char* NetworkName(NetworkGrade grade) { return grade == NetworkGrade::National ? "national" : "community"; }

std::optional<NetworkGrade> NetworkFromName(std::string_view name)
{
    if (name == "national") return NetworkGrade::National;
    if (name == "community") return NetworkGrade::Community;
    return std::nullopt;
}

const NetworkParameters& Parameters(NetworkGrade grade)
{
    return grade == NetworkGrade::National ? kNational : kCommunity;
}

std::vector<NetworkFlash> Observe(const std::vector<Flash>& flashes, const NetworkParameters& network,
                                  std::uint64_t seed)
{
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ULL + 0x6E6574ULL);
    std::vector<NetworkFlash> seen;
    const auto latency = [&] {
        return network.latencyMinS + (network.latencyMaxS - network.latencyMinS) * Unit(random);
    };
    Position centre;
    double firstS = 0, lastS = 0;
    for (std::size_t k = 0; k < flashes.size(); ++k) {
        const Flash& flash = flashes[k];
        centre.eastKm += flash.where.eastKm / static_cast<double>(flashes.size());
        centre.northKm += flash.where.northKm / static_cast<double>(flashes.size());
        firstS = k == 0 ? flash.timeS : std::min(firstS, flash.timeS);
        lastS = std::max(lastS, flash.timeS);
        // Every flash draws the same numbers, detected or not, so one flash's
        // fate does not shift another's.
        const double detect = Unit(random);
        const double east = Gaussian(random), north = Gaussian(random);
        const double delay = latency();
        if (detect >= (flash.cloudToGround ? network.groundDetection : network.cloudDetection)) continue;
        NetworkFlash located;
        located.timeS = flash.timeS;
        located.receivedS = flash.timeS + delay;
        located.where = {flash.where.eastKm + east * network.locationSigmaKm,
                         flash.where.northKm + north * network.locationSigmaKm};
        located.cloudToGround = flash.cloudToGround;
        seen.push_back(located);
    }
    // False detections: their count's expectation is falseShare per flash,
    // each at a random time of the storm's flashes, anywhere within
    // falseRadiusKm of their centre, as a ground flash.
    double expected = network.falseShare * static_cast<double>(flashes.size());
    while (expected > 0) {
        if (Unit(random) >= std::min(expected, 1.0)) break;
        expected -= 1;
        NetworkFlash ghost;
        ghost.timeS = firstS + (lastS - firstS) * Unit(random);
        ghost.receivedS = ghost.timeS + latency();
        const double radius = network.falseRadiusKm * std::sqrt(Unit(random)), angle = 2 * kPi * Unit(random);
        ghost.where = {centre.eastKm + radius * std::sin(angle), centre.northKm + radius * std::cos(angle)};
        ghost.cloudToGround = true;
        ghost.falseDetection = true;
        seen.push_back(ghost);
    }
    std::stable_sort(seen.begin(), seen.end(),
                     [](const NetworkFlash& a, const NetworkFlash& b) { return a.receivedS < b.receivedS; });
    return seen;
}

std::string NetworkHeader() { return "time_utc,latitude,longitude,kind,received_utc\n"; }

std::string NetworkLine(const NetworkFlash& flash, GeoPoint centre, std::int64_t zeroUtcMs)
{
    const GeoPoint at = ToGeo(centre, flash.where);
    return IsoUtc(zeroUtcMs + std::llround(flash.timeS * 1000)) + "," + Fixed(at.latitude, 5) + "," +
           Fixed(at.longitude, 5) + "," + (flash.cloudToGround ? "ground" : "cloud") + "," +
           IsoUtc(zeroUtcMs + std::llround(flash.receivedS * 1000)) + "\n";
}

std::string NetworkJson(const NetworkFlash& flash, GeoPoint centre, std::int64_t zeroUtcMs)
{
    const GeoPoint at = ToGeo(centre, flash.where);
    const long long timeNs = static_cast<long long>(zeroUtcMs) * 1000000LL + std::llround(flash.timeS * 1e9);
    char text[192];
    std::snprintf(text, sizeof text, "{\"time\":%lld,\"lat\":%.5f,\"lon\":%.5f,\"alt\":0,\"pol\":0,\"delay\":%.1f}",
                  timeNs, at.latitude, at.longitude, flash.receivedS - flash.timeS);
    return text;
}

}  // namespace sim::storm
