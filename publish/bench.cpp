// quorel-publish-bench: what publishing costs the poll step and the machine.
// Starts its own Mosquitto on a free loopback port and prints
//  - CPU of the whole process while publishing at a 1 s interval with
//    ~15 readings a second fed (the network thread included),
//  - time from the reading that closes an interval to the arrival of its
//    message at a subscriber in this process (median, p99),
//  - the cost of one onReading call with the broker up and stopped.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "publish/publisher.h"
#include "publish/testkit.h"

namespace qp = quorel::publish;
namespace tk = quorel::publish::testkit;
using Clock = std::chrono::steady_clock;

namespace {

// The first three fields are the averages over 1, 5 and 15 minutes. They are printed with the
// results because other load on the machine shifts the timings.
std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The monotonic time comes from the caller, so a run can step through intervals faster than real
// time; only the UTC time is taken from the clock.
quorel::Reading Make(std::int64_t monotonicNs, double value)
{
    quorel::Reading r;
    r.time.utcMs = quorel::NowHostTime().utcMs;
    r.time.monotonicNs = monotonicNs;
    r.negativeField = {value, 0};
    r.positiveField = {-value, 1};
    r.discharge = {0.0, 0};
    return r;
}

// Takes a copy to sort, so the caller's values keep their order. The result is always a measured
// value, never one between two.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest index. With 200 values and p = 0.99 this is 0.99 * 199 + 0.5 = 197.51,
    // so index 197, the 198th smallest.
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

qp::PublisherSettings Settings(int port)
{
    qp::PublisherSettings s;
    s.mqtt.enabled = true;
    s.mqtt.broker = "mqtt://127.0.0.1:" + std::to_string(port);
    // The station is part of the topic: the subscriber in main listens to "quorel/bench/readings"
    // and would hear nothing under another name.
    s.mqtt.station = "bench";
    s.reconnectMinSeconds = 1;
    s.reconnectMaxSeconds = 2;
    return s;
}

// Call start first. Waiting here keeps the connection set-up out of the measurements.
bool Connected(const qp::MqttPublisher& p)
{
    return tk::WaitUntil([&] { return p.status().state == qp::MqttState::Connected; }, 10000);
}

// Per-call cost of onReading over `calls` calls, readings 66 ms apart on
// the monotonic clock (an interval closes every 15 or 16 calls).
void CallCost(qp::MqttPublisher& p, int calls, std::int64_t& ns, const char* label)
{
    std::vector<double> each;
    // Reserved up front so that growing the vector does not disturb the calls being timed.
    each.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        // The reading is made before the clock is read, so its cost does not count. The time in it
        // moves on by 66 ms a call without any sleeping: 100000 calls cover 6600 s, or about 6600
        // intervals of 1 s.
        const auto r = Make(ns, i % 100);
        ns += 66'000'000;
        const auto t0 = Clock::now();
        p.onReading(r);
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double sum = 0;
    int slow = 0;
    for (double e : each) {
        sum += e;
        // The times are in microseconds, so this counts the calls that took longer than 1 ms.
        slow += e > 1000.0;
    }
    // The mean and the maximum need at least one call, so calls must be above zero.
    std::printf("onReading, %-15s mean %7.2f us  median %6.2f us  p99 %7.2f us  p99.9 %7.2f us  max %9.2f us  "
                "(%d calls, %d over 1 ms)\n",
                label, sum / static_cast<double>(calls), Percentile(each, 0.5), Percentile(each, 0.99),
                Percentile(each, 0.999), *std::max_element(each.begin(), each.end()), calls, slow);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 20;
    int samples = 200;
    // Options come in pairs. Unknown ones and a last one without a value are skipped. atoi gives 0
    // for text that is no number, which clamp raises to the lower bound: "--seconds abc" runs for
    // 1 s.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::clamp(std::atoi(argv[i + 1]), 1, 3600);
        else if (std::strcmp(argv[i], "--samples") == 0)
            samples = std::clamp(std::atoi(argv[i + 1]), 10, 100000);
    }
    // Declared before the broker, which is given this directory, and so removed after the broker
    // object is gone.
    QTemporaryDir dir;
    tk::BrokerProcess broker(dir.path().toStdString());
    const int port = tk::FreeLoopbackPort();
    if (port <= 0 || !broker.start(port)) {
        std::fprintf(stderr, "quorel-publish-bench: cannot start %s\n", tk::kMosquittoBroker);
        return 1;
    }
    std::printf("quorel-publish-bench: Mosquitto on 127.0.0.1:%d, load average %s\n", port, LoadAverage().c_str());

    // 1. CPU at 15 readings a second, 1 s interval, no subscriber in this process.
    {
        // Each measurement has its own publisher in its own block, so no network thread of another
        // one runs along. The broker is shared, which is why the part that stops it comes last.
        qp::MqttPublisher p(Settings(port));
        p.start();
        if (!Connected(p)) {
            std::fprintf(stderr, "quorel-publish-bench: publisher did not connect\n");
            return 1;
        }
        const auto start = Clock::now();
        const double cpu0 = tk::ProcessCpuSeconds();
        auto next = start;
        int fed = 0;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            // Here the readings carry the real steady clock, since the CPU share only means
            // something at the real pace.
            p.onReading(Make(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
                             fed % 50));
            ++fed;
            // The next time is counted from the start and not from now, so the duration of a call
            // does not add up to a drift. 66,667 microseconds make 15 readings a second, about 300
            // in the default 20 s.
            next += std::chrono::microseconds(66'667);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = tk::ProcessCpuSeconds() - cpu0;
        // Both figures are the same ratio: 0.02 s of CPU in 20 s is 0.1 % of a core, or 1 ms per
        // second.
        std::printf("CPU while publishing: %.3f %% of one core (%.2f ms CPU per second; %d readings in %.1f s, "
                    "feeding loop included)\n",
                    100.0 * cpu / wall, 1000.0 * cpu / wall, fed, wall);
        p.stop();
    }

    // 2. Reading to arrival.
    {
        // Subscribed before the publisher starts, so the first message is not missed.
        tk::Subscriber sub;
        if (!sub.connect(port, "quorel/bench/readings")) {
            std::fprintf(stderr, "quorel-publish-bench: subscriber did not connect\n");
            return 1;
        }
        // Guards arrivals, which the listener fills while the loop below reads it.
        std::mutex m;
        std::vector<Clock::time_point> arrivals;
        sub.setListener([&](const tk::Received&) {
            std::lock_guard lock(m);
            arrivals.push_back(Clock::now());
        });
        qp::MqttPublisher p(Settings(port));
        p.start();
        if (!Connected(p))
            return 1;
        std::int64_t ns = 0;
        // Opens the first interval. Each later reading is 1 s further on and closes the one
        // before, so reading i brings message i, stored at arrivals[i - 1].
        p.onReading(Make(ns, 0));
        std::vector<double> latency;
        for (int i = 1; i <= samples; ++i) {
            ns += 1'000'000'000;
            const auto t0 = Clock::now();
            p.onReading(Make(ns, i));  // closes the previous interval
            // One message is under way at a time. This keeps the count in step with i and the wait
            // in the queue behind other messages out of the latency.
            const bool arrived = tk::WaitUntil(
                [&] {
                    std::lock_guard lock(m);
                    return arrivals.size() >= static_cast<std::size_t>(i);
                },
                5000);
            if (!arrived) {
                std::fprintf(stderr, "quorel-publish-bench: message %d did not arrive\n", i);
                return 1;
            }
            std::lock_guard lock(m);
            latency.push_back(std::chrono::duration<double, std::milli>(arrivals[static_cast<std::size_t>(i - 1)] - t0).count());
        }
        std::printf("Reading to subscriber: median %.3f ms  p99 %.3f ms  max %.3f ms  (%d messages, QoS 1, same machine)\n",
                    Percentile(latency, 0.5), Percentile(latency, 0.99),
                    *std::max_element(latency.begin(), latency.end()), samples);
        // The listener refers to arrivals and the mutex, which are declared after sub and so
        // destroyed before it. It has to go first.
        sub.setListener(nullptr);
        p.stop();
    }

    // 3. Cost of one onReading, broker up, then stopped.
    {
        qp::MqttPublisher p(Settings(port));
        p.start();
        if (!Connected(p))
            return 1;
        std::int64_t ns = 0;
        CallCost(p, 100000, ns, "broker up:");
        broker.stop();
        // Without this wait the first calls of the next run could still meet a publisher that
        // takes itself for connected.
        tk::WaitUntil([&] { return p.status().state == qp::MqttState::Error; }, 10000);
        // ns was passed by reference and goes on from the first run, so the monotonic time does
        // not jump back for the same publisher.
        CallCost(p, 100000, ns, "broker stopped:");
        const auto s = p.status();
        // The bound is read from default settings, which holds because Settings leaves
        // maxQueuedReadings unchanged.
        std::printf("  while stopped: %zu messages waiting (bound %zu readings), %llu readings dropped\n", s.queued,
                    qp::PublisherSettings{}.maxQueuedReadings, static_cast<unsigned long long>(s.droppedReadings));
        p.stop(0);
    }
    return 0;
}
