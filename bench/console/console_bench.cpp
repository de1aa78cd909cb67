// The site console under 200 stations: a child process publishes one
// readings message a second per station (the documented topics and bodies)
// to a local Mosquitto; this process runs the console as the desktop's main
// loop does (a pass every 25 ms) and prints its CPU, the time from a
// message's publication to its row on screen, the cost of recording every
// station in the history, and the resident and anonymous memory the console
// adds.
//
//   quorel-console-bench [SECONDS_PER_PHASE] [STATIONS]   (default 20 s, 200)
#include <QApplication>
#include <QTemporaryDir>
#include <mosquitto.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/console_recording.h"
#include "base/shared.h"
#include "console/feed.h"
#include "console/ui/console_window.h"
#include "history/store.h"
#include "publish/payload.h"
#include "publish/testkit.h"

using namespace quorel;
namespace tk = quorel::publish::testkit;

namespace {

double Wall()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A field of /proc/self/status or smaps_rollup in kB ("VmRSS:", "Anonymous:").
long KiB(const char* file, const char* field)
{
    std::ifstream in(file);
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
    return 0;
}
long RssKiB() { return KiB("/proc/self/status", "VmRSS:"); }
// What no page cache can give back: heap, stacks, written pages.
long AnonymousKiB() { return KiB("/proc/self/smaps_rollup", "Anonymous:"); }

// The stations: one client, every station's retained states once, then a
// readings message per station per second, spread over the second.
[[noreturn]] void Publish(int port, int stations)
{
    mosquitto_lib_init();
    mosquitto* m = mosquitto_new("bench-stations", true, nullptr);
    if (m == nullptr || mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) std::_Exit(3);
    mosquitto_loop_start(m);
    auto send = [&](const std::string& topic, const std::string& body, bool retain) {
        mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(body.size()), body.data(), 1, retain);
    };
    for (int i = 0; i < stations; ++i) {
        const std::string base = "quorel/station" + std::to_string(i);
        send(base + "/status", "online", true);
        send(base + "/instrument", R"({"state":"connected"})", true);
        send(base + "/identity", R"({"id":"BENCH )" + std::to_string(i) + R"(","port":"/dev/null"})", true);
        char location[128];
        std::snprintf(location, sizeof location, R"({"latitude":%.6f,"longitude":%.6f,"label":"S%d"})",
                      48.1 + (i / 15) * 0.0005, 11.5 + (i % 15) * 0.0007, i);
        send(base + "/location", location, true);
    }
    for (long tick = 0;; ++tick) {
        const double start = Wall();
        for (int i = 0; i < stations; ++i) {
            const Reading r = [&] {
                Reading x;
                x.time = NowHostTime();
                x.negativeField = {0.5 + 0.4 * std::sin(static_cast<double>(tick + i) / 7.0), 0};
                x.positiveField = {0.3 + (i % 7) * 0.1, 0};
                x.discharge = {0.0, 0};
                return x;
            }();
            publish::ReadingAggregate aggregate;
            aggregate.add(r);
            send("quorel/station" + std::to_string(i) + "/readings", aggregate.take(), false);
            const double due = start + (i + 1) * 1.0 / stations;
            const double wait = due - Wall();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }
}

struct Phase {
    double cpuPercent = 0;
    std::vector<double> latenciesMs;
    std::size_t rows = 0;
};

Phase Run(console::ConsoleFeed& feed, console::ConsoleWindow* window, StationRecorders* recorders, double seconds)
{
    Phase phase;
    std::map<std::string, std::int64_t> seen;
    const double cpu0 = tk::ProcessCpuSeconds(), wall0 = Wall();
    while (Wall() - wall0 < seconds) {
        const HostTime now = NowHostTime();
        feed.pass(now);
        if (recorders != nullptr) recorders->pass();
        if (window != nullptr) {
            window->refresh(now);
            QApplication::processEvents();
        }
        // A message is on screen once the pass that took it has refreshed the window.
        const std::int64_t shown = NowHostTime().utcMs;
        for (const auto& [name, s] : feed.site().stations()) {
            if (!s.last) continue;
            auto& last = seen[name];
            if (last != s.last->timeUtcMs) {
                if (last != 0) phase.latenciesMs.push_back(static_cast<double>(shown - s.last->timeUtcMs));
                last = s.last->timeUtcMs;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    phase.cpuPercent = 100.0 * (tk::ProcessCpuSeconds() - cpu0) / (Wall() - wall0);
    phase.rows = feed.site().stations().size();
    return phase;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int stations = argc > 2 ? std::atoi(argv[2]) : 200;
    QTemporaryDir dir;
    const int port = tk::FreeLoopbackPort();
    tk::BrokerProcess broker(dir.path().toStdString());
    if (!broker.start(port)) {
        std::fprintf(stderr, "quorel-console-bench: mosquitto did not start\n");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) Publish(port, stations);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long rssBefore = RssKiB();
    const long anonymousBefore = AnonymousKiB();

    console::ConsoleFeed feed(console::ConsoleSettings{});
    feed.site().setLog({});
    console::BrokerSettings bs;
    bs.host = "127.0.0.1";
    bs.port = port;
    feed.start(bs);
    Run(feed, nullptr, nullptr, 3);  // the retained states and a first round

    const Phase bare = Run(feed, nullptr, nullptr, seconds);

    history::Store store(dir.filePath("h.sqlite").toStdString());
    StationRecorders recorders(store, {});
    feed.site().setStreamListener(&recorders);
    const Phase recording = Run(feed, nullptr, &recorders, seconds);
    feed.site().setStreamListener(nullptr);
    recorders.closeAll(NowHostTime());

    console::ConsoleWindow window(feed, LANGUAGE_ENGLISH);
    window.resize(1200, 900);
    window.show();
    const Phase shown = Run(feed, &window, nullptr, seconds);
    const long rssAfter = RssKiB();
    const long anonymousAfter = AnonymousKiB();

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    feed.stop();
    broker.stop();

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("site console, %d stations at one readings message a second, %.0f s per phase (load average %.2f)\n",
                stations, seconds, load[0]);
    std::printf("  rows                         %zu\n", shown.rows);
    std::printf("  console, no window           %.2f %% of one core\n", bare.cpuPercent);
    std::printf("  console + recording          %.2f %% (recording alone %.2f %%)\n", recording.cpuPercent,
                recording.cpuPercent - bare.cpuPercent);
    std::printf("  console + window + plan      %.2f %% of one core\n", shown.cpuPercent);
    std::printf("  message -> row on screen     p50 %.0f ms, p99 %.0f ms (%zu messages)\n",
                Percentile(shown.latenciesMs, 0.5), Percentile(shown.latenciesMs, 0.99), shown.latenciesMs.size());
    std::printf("  resident memory              +%.1f MiB with the console (%.1f -> %.1f MiB)\n",
                static_cast<double>(rssAfter - rssBefore) / 1024.0, static_cast<double>(rssBefore) / 1024.0,
                static_cast<double>(rssAfter) / 1024.0);
    std::printf("  anonymous memory             +%.1f MiB with the console (%.1f -> %.1f MiB)\n",
                static_cast<double>(anonymousAfter - anonymousBefore) / 1024.0,
                static_cast<double>(anonymousBefore) / 1024.0, static_cast<double>(anonymousAfter) / 1024.0);
    std::printf("  refused messages             %llu, dropped %llu\n",
                static_cast<unsigned long long>(feed.site().refusedTotal()),
                static_cast<unsigned long long>(feed.dropped()));
    return 0;
}
