// The simulator's lightning-location network: detection by kind, location
// error and latency over many flashes within the published ranges, false
// detections, the library's network.csv, and the MQTT feed end to end
// against a Mosquitto the test starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "publish/testkit.h"
#include "sim/launcher/simulator_process.h"
#include "sim/storm/library.h"
#include "sim/storm/network.h"
#include "sim/storm/thunderstorm.h"

namespace {

namespace fs = std::filesystem;
namespace tk = quorel::publish::testkit;
using namespace sim::storm;

// `count` flashes of each kind spread over an hour and 40 km.
std::vector<Flash> ManyFlashes(int count)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> place(-20, 20), time(0, 3600);
    std::vector<Flash> flashes;
    for (int k = 0; k < 2 * count; ++k) {
        Flash flash;
        flash.timeS = time(random);
        flash.cloudToGround = k % 2 == 0;
        flash.where = {place(random), place(random)};
        flashes.push_back(flash);
    }
    return flashes;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(static_cast<std::size_t>(p * static_cast<double>(values.size() - 1)));
}

TEST(SimNetwork, DetectionLocationAndLatencyFollowEachGrade)
{
    constexpr int kEach = 10000;
    const std::vector<Flash> truth = ManyFlashes(kEach);
    struct Case {
        NetworkGrade grade;
        double ground, cloud;          // detection, ±0.02 (4 standard deviations)
        double medianKm, p95Km;        // radial location error, ±12 %
        double minDelayS, maxDelayS;
        int falseLow, falseHigh;       // false detections among 2 x kEach flashes
    };
    const Case cases[] = {
        // sigma 0.2 km per axis: median 1.177 sigma, 95th percentile 2.448 sigma.
        {NetworkGrade::National, 0.90, 0.50, 0.235, 0.490, 5, 60, 8, 35},
        {NetworkGrade::Community, 0.70, 0.25, 2.94, 6.12, 2, 6, 160, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NetworkName(c.grade));
        const NetworkParameters& p = Parameters(c.grade);
        const std::vector<NetworkFlash> seen = Observe(truth, p, 42);
        int ground = 0, cloud = 0, ghosts = 0;
        std::vector<double> errors, delays;
        double lastReceived = -1;
        for (const NetworkFlash& flash : seen) {
            EXPECT_GE(flash.receivedS, lastReceived);  // in the order delivered
            lastReceived = flash.receivedS;
            delays.push_back(flash.receivedS - flash.timeS);
            if (flash.falseDetection) {
                ++ghosts;
                EXPECT_LE(std::hypot(flash.where.eastKm, flash.where.northKm), p.falseRadiusKm + 1);
                continue;
            }
            // The true flash at that time: its kind and place.
            const auto it = std::find_if(truth.begin(), truth.end(), [&](const Flash& t) { return t.timeS == flash.timeS; });
            ASSERT_NE(it, truth.end());
            ASSERT_EQ(it->cloudToGround, flash.cloudToGround);
            (flash.cloudToGround ? ground : cloud) += 1;
            errors.push_back(DistanceKm(flash.where, it->where));
        }
        EXPECT_NEAR(ground / double(kEach), c.ground, 0.02);
        EXPECT_NEAR(cloud / double(kEach), c.cloud, 0.02);
        EXPECT_NEAR(Percentile(errors, 0.5), c.medianKm, 0.12 * c.medianKm);
        EXPECT_NEAR(Percentile(errors, 0.95), c.p95Km, 0.12 * c.p95Km);
        EXPECT_GE(Percentile(delays, 0), c.minDelayS);
        EXPECT_LE(Percentile(delays, 1), c.maxDelayS);
        EXPECT_NEAR(Percentile(delays, 0.5), (c.minDelayS + c.maxDelayS) / 2, 0.1 * c.maxDelayS);
        EXPECT_GE(ghosts, c.falseLow);
        EXPECT_LE(ghosts, c.falseHigh);

        // The same seed gives the same flashes; another seed others.
        const auto again = Observe(truth, p, 42), other = Observe(truth, p, 43);
        ASSERT_EQ(again.size(), seen.size());
        for (std::size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(again[k].timeS, seen[k].timeS);
            EXPECT_EQ(again[k].where.eastKm, seen[k].where.eastKm);
        }
        EXPECT_NE(other.size() == seen.size() && other[0].where.eastKm == seen[0].where.eastKm, true);
    }
    EXPECT_TRUE(Observe({}, Parameters(NetworkGrade::Community), 1).empty());
}

// network.csv of a tiny site library: one file for the site, its exact
// format, the lines the network model gives for the library's storm.
TEST(SimNetwork, LibraryWritesNetworkCsvForTheSite)
{
    const fs::path dir = fs::temp_directory_path() / ("quorel-network-" + std::to_string(getpid()));
    fs::remove_all(dir);
    LibraryOptions options;
    options.count = 1;
    options.seed = 9;
    options.outDir = dir.string();
    options.format = LibraryFormat::Csv;
    options.site = {{"EAST", {48.10, 11.56}}, {"WEST", {48.10, 11.44}}};
    options.network = NetworkGrade::Community;
    std::string error;
    ASSERT_TRUE(WriteLibrary(options, {}, &error)) << error;

    std::ifstream file(dir / "network.csv", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "time_utc,latitude,longitude,kind,received_utc");

    const Thunderstorm storm(LibraryStormPlan(9, 1, ModelKind::Standard));
    const auto seen = Observe(storm.Flashes(), Parameters(NetworkGrade::Community), storm.Plan().seed);
    ASSERT_EQ(lines.size(), seen.size() + 1);
    const std::regex format(
        R"(2027-01-01T\d\d:\d\d:\d\d\.\d{3}Z,4[78]\.\d{5},1[12]\.\d{5},(ground|cloud),2027-01-01T\d\d:\d\d:\d\d\.\d{3}Z)");
    const GeoPoint centre = SiteCentre(options.site);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_TRUE(std::regex_match(lines[k + 1], format)) << lines[k + 1];
        EXPECT_EQ(lines[k + 1] + "\n", NetworkLine(seen[k], centre, kLibraryStartUtcMs)) << k;
    }
    // A line by hand: 1.5 s after the start, 2.25 s to deliver, east of the centre.
    NetworkFlash one;
    one.timeS = 1.5;
    one.receivedS = 3.75;
    one.where = {1, 0};
    EXPECT_EQ(NetworkLine(one, {48.1, 11.5}, kLibraryStartUtcMs),
              "2027-01-01T00:00:01.500Z,48.10000,11.51347,cloud,2027-01-01T00:00:03.750Z\n");
    fs::remove_all(dir);
}

// quorel-sim --network-mqtt: one JSON message per network flash on the
// topic, `time` an integer of nanoseconds, none before its delivery time.
TEST(SimNetwork, MqttFeedPublishesEachNetworkFlash)
{
    const fs::path dir = fs::temp_directory_path() / ("quorel-network-mqtt-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const int port = tk::FreeLoopbackPort();
    tk::BrokerProcess broker(dir.string());
    ASSERT_TRUE(broker.start(port)) << broker.log();
    tk::Subscriber subscriber;
    ASSERT_TRUE(subscriber.connect(port, "lightning/#"));
    std::vector<std::pair<std::string, long long>> arrivals;  // payload, arrival in ns since the epoch
    std::mutex arrivalsMutex;
    subscriber.setListener([&](const tk::Received& m) {
        const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
        std::lock_guard<std::mutex> lock(arrivalsMutex);
        arrivals.emplace_back(m.payload, now);
    });

    // The storm the simulator runs: 180 s of fair weather, then the cell, at
    // 400 times real speed; the community network's latency is real time.
    constexpr double kScale = 400;
    PlanRequest request;
    request.seed = 21;
    request.missKm = 0;
    request.kind = StormKind::Thunderstorm;
    request.growthStartS = 180;
    std::vector<Flash> flashes = Plan(request).flashes;
    for (Flash& flash : flashes) flash.timeS /= kScale;
    const auto expected = Observe(flashes, Parameters(NetworkGrade::Community), 21);
    ASSERT_GT(expected.size(), 5u);

    SimulatorProcess sim;
    const char* build = std::getenv("QUOREL_BUILD_DIR");
    ASSERT_TRUE(sim.Start(std::string(build != nullptr ? build : ".") + "/quorel-sim",
                          {"--course", "thunderstorm", "--seed", "21", "--miss", "0", "--time-scale", "400",
                           "--network", "community", "--network-mqtt",
                           "mqtt://127.0.0.1:" + std::to_string(port) + "/lightning/sim"}));
    ASSERT_TRUE(subscriber.waitFor([&](const std::vector<tk::Received>& all) { return all.size() >= expected.size(); },
                                   60000))
        << subscriber.messages().size() << " of " << expected.size();
    sim.Stop();

    const std::regex format(R"(\{"time":(\d{19}),"lat":(4[78]\.\d{5}),"lon":(1[01]\.\d{5}),"alt":0,"pol":0,"delay":(\d+\.\d)\})");
    const auto all = subscriber.messages();
    ASSERT_EQ(all.size(), expected.size());
    std::lock_guard<std::mutex> lock(arrivalsMutex);
    for (std::size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(all[k].topic, "lightning/sim");
        EXPECT_FALSE(all[k].retain);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(all[k].payload, m, format)) << all[k].payload;
        const long long timeNs = std::stoll(m[1]);
        const double delay = std::stod(m[4]);
        EXPECT_NEAR(delay, expected[k].receivedS - expected[k].timeS, 0.051) << k;
        // Sent when the network delivers it, not before.
        EXPECT_GE(static_cast<double>(arrivals.at(k).second - timeNs) / 1e9, delay - 0.15) << all[k].payload;
        EXPECT_NEAR(std::stod(m[2]), 48.1, 0.6);
        EXPECT_NEAR(std::stod(m[3]), 11.5, 0.9);
    }
    fs::remove_all(dir);
}

}  // namespace
