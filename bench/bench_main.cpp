// quorel-bench: how long the program's command transaction takes against the
// simulator on a pseudo-terminal at real wire pace, compared with the best
// that the transaction's 5 ms polling loop allows.
//
// The ideal of an exchange follows from the loop: the queue is queried at 0,
// 5, 10 ms ... after the write. A fixed-length exchange ends at the first
// query that sees the whole reply; a variable-length one (-1) ends two sleeps
// after that query (the queue must stay unchanged for one interval). The
// reply is whole after its wire time, bytes x 10 bits / 115200 baud.
// Beside the times: the CPU time one exchange costs the program.
//
// The program's history and settings go to a temporary folder, not the
// user's. With --publish the passes are measured again while publishing to a
// Mosquitto the benchmark starts on a loopback port, and after it stopped.
//
//   quorel-bench [--count N] [--sim PATH] [--publish]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/desktop/desktop.h"
#include "app/common/features.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "bench/bench_poll.h"
#include "publish/testkit.h"

#include <QTemporaryDir>
#include "device/ft_driver.h"
#include "device/port.h"
#include "device/transaction.h"
#include "sim/launcher/simulator_process.h"
#include "ui/toolkit.h"

namespace {

constexpr double BAUD = 115200.0;
constexpr double BITS_PER_BYTE = 10.0;
constexpr double TARGET_RATIO = 1.10;

struct Exchange {
    const char* command;
    int expectedLength;  // as the program passes it to Send_Command
};

struct Result {
    std::size_t replyBytes = 0;
    double wireMs = 0, idealMs = 0, medianMs = 0, p90Ms = 0, ratio = 0;
    double atIdeal = 0;  // share of exchanges that ended within half a poll interval of the ideal
    double cpuUs = 0;    // process CPU time per exchange, microseconds
    int failures = 0;
};

std::string Directory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string OwnDirectory()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = '\0';
    return Directory(path);
}

// Names the simulator's pseudo-terminal in the program's port list.
void ListSimulatorPort(const std::string& port)
{
    setenv("QUOREL_PORTS", (port + "=Quorel simulator").c_str(), 1);
}

int FindDevice(const char* description)
{
    char buffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
    char* pointers[FT_MAX_DEVICES + 1] = {};
    for (int i = 0; i < FT_MAX_DEVICES; ++i) {
        pointers[i] = buffers[i];
    }
    std::uint32_t count = 0;
    if (FT_ListDevices(pointers, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) {
        return -1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(buffers[i], description) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double ProcessCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

Result Measure(const Exchange& exchange, int count)
{
    using Clock = std::chrono::steady_clock;
    Result result;
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    const std::size_t echoLength = std::strlen(exchange.command) + 9;  // "CMD:" + command + ":OK" CR LF
    double cpuUs = 0.0;
    for (int i = -5; i < count && ftHandle != nullptr; ++i) {  // five exchanges to warm up
        const Clock::time_point start = Clock::now();
        const double cpu0 = ProcessCpuUs();
        Send_Command(exchange.expectedLength, replyBuffer, exchange.command);
        const double cpu1 = ProcessCpuUs();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= 0) {
            cpuUs += cpu1 - cpu0;
        }
        if (ftHandle == nullptr) {
            ++result.failures;
            break;
        }
        // The payload still holds its line end: the whole reply is echo + payload.
        const std::size_t bytes = echoLength + std::strlen(replyBuffer);
        if (exchange.expectedLength >= 0 && bytes != static_cast<std::size_t>(exchange.expectedLength)) {
            ++result.failures;
        }
        result.replyBytes = bytes;
        if (i >= 0) {
            times.push_back(ms);
        }
    }
    if (times.empty()) {
        return result;
    }
    result.wireMs = static_cast<double>(result.replyBytes) * BITS_PER_BYTE / BAUD * 1000.0;
    // The first query at or after the wire time sees the whole reply.
    const double grid = QUEUE_POLL_MS;
    double firstSeen = std::ceil(result.wireMs / grid) * grid;
    if (firstSeen <= 0.0) {
        firstSeen = grid;
    }
    result.idealMs = exchange.expectedLength >= 0 ? firstSeen : firstSeen + 2 * grid;
    result.cpuUs = cpuUs / static_cast<double>(times.size());
    result.medianMs = Percentile(times, 0.5);
    result.p90Ms = Percentile(times, 0.9);
    result.ratio = result.medianMs / result.idealMs;
    const auto onTime = std::count_if(times.begin(), times.end(),
                                      [&](double ms) { return ms < result.idealMs + grid / 2; });
    result.atIdeal = 100.0 * static_cast<double>(onTime) / static_cast<double>(times.size());
    return result;
}

}  // namespace

int main(int argc, char* argv[])
{
    int count = 200;
    std::string simulator;
    bool publish = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::clamp(std::atoi(argv[++i]), 1, 100000);
        } else if (std::strcmp(argv[i], "--sim") == 0 && i + 1 < argc) {
            simulator = argv[++i];
        } else if (std::strcmp(argv[i], "--publish") == 0) {
            publish = true;
        } else {
            std::fprintf(stderr, "usage: %s [--count N] [--sim PATH] [--publish]\n", argv[0]);
            return 2;
        }
    }
    if (simulator.empty()) {
        const char* build = std::getenv("QUOREL_BUILD_DIR");
        simulator = (build != nullptr ? std::string(build) : OwnDirectory()) + "/quorel-sim";
    }

    // The history database and the settings of this run stay in a folder of its own.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "quorel-bench: cannot make a temporary folder\n");
        return 1;
    }
    setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);

    // No panels are loaded; messages go to stderr instead of a window.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char name[] = "quorel-bench";
    static char* appArgv[] = {name, nullptr};
    InitCVIRTE(1, appArgv);
    SetPopupResponder([](const PopupRequest& request) {
        std::fprintf(stderr, "quorel-bench: message \"%s\": %s\n", request.title.c_str(), request.message.c_str());
        return PopupAnswer{};
    });

    // A full event ring, so that the log read is measured at its longest.
    SimulatorProcess sim;
    if (!sim.Start(simulator, {"--course", "drift", "--records", "240"})) {
        std::fprintf(stderr, "quorel-bench: cannot start %s\n", simulator.c_str());
        return 1;
    }
    const std::string& port = sim.Port();
    ListSimulatorPort(port);
    UseDriverBackend(&SerialDriverBackend());
    const int index = FindDevice("Quorel simulator");
    Open_Device(index);
    if (ftHandle == nullptr) {
        std::fprintf(stderr, "quorel-bench: cannot open the simulator's port %s\n", port.c_str());
        return 1;
    }
    Purge_Device();

    const Exchange exchanges[] = {{"RV", 16}, {"ID", -1}};
    // Other processes on the machine delay the simulator's and the program's
    // wake-ups; the load is printed so that figures can be judged.
    double load[1] = {0.0};
    getloadavg(load, 1);
    std::printf("quorel-bench: %d exchanges each, simulator on %s at %.0f baud, load average %.2f\n\n", count,
                port.c_str(), BAUD, load[0]);
    std::printf("%-8s %8s %6s %8s %9s %10s %8s %9s %7s %7s\n", "command", "expected", "bytes", "wire ms", "ideal ms",
                "median ms", "p90 ms", "on time", "ratio", "cpu us");
    bool met = true;
    for (const Exchange& exchange : exchanges) {
        const Result r = Measure(exchange, count);
        if (r.failures > 0 || r.medianMs <= 0.0) {
            std::printf("%-8s %8d  failed (%d bad exchanges)\n", exchange.command, exchange.expectedLength, r.failures);
            met = false;
            continue;
        }
        std::printf("%-8s %8d %6zu %8.2f %9.1f %10.2f %8.2f %8.0f%% %7.3f %7.0f\n", exchange.command,
                    exchange.expectedLength, r.replyBytes, r.wireMs, r.idealMs, r.medianMs, r.p90Ms, r.atIdeal,
                    r.ratio, r.cpuUs);
        met = met && r.ratio <= TARGET_RATIO;
    }
    std::printf("\ntarget: median / ideal <= %.2f: %s\n", TARGET_RATIO, met ? "met" : "missed");
    namespace tk = quorel::publish::testkit;
    Desktop desktop;
    tk::BrokerProcess broker(home.path().toStdString());
    PublishingBench publishing;
    if (publish) {
        const int brokerPort = tk::FreeLoopbackPort();
        if (brokerPort <= 0 || !broker.start(brokerPort)) {
            std::fprintf(stderr, "quorel-bench: cannot start %s\n", tk::kMosquittoBroker);
            return 1;
        }
        publishing.settings.mqtt.enabled = true;
        publishing.settings.mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(brokerPort);
        publishing.settings.mqtt.station = "bench";
        publishing.connected = [&desktop] {
            return tk::WaitUntil(
                [&desktop] {
                    const auto* p = desktop.features().publisher();
                    return p != nullptr && p->status().state == quorel::publish::MqttState::Connected;
                },
                10000);
        };
        publishing.stopBroker = [&broker] { broker.stop(); };
    }
    Bench_Poll(desktop, count, publish ? &publishing : nullptr);

    Close_Device();
    sim.Stop();
    return 0;
}
