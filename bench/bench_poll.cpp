// The poll step and the event-log read at wire pace.
//
// Ideal of one exchange, as the transaction's 5 ms polling loop allows it:
// a fixed-length reply is seen by the first query at or after its wire time
// (bytes x 10 bits / 115200 baud, rounded up to the 5 ms grid); a reply of
// varying length ends two sleeps after that query. The ideal of a main-loop
// pass is the sum over its exchanges plus the 25 ms loop pause; the ideal of
// the log read is the sum over its "PNT" and "REL" exchanges.
#include "bench/bench_poll.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/desktop/desktop.h"
#include "app/common/features.h"
#include "app/desktop/shell.h"
#include "app/common/main_loop.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/commands.h"
#include "device/transaction.h"
#include "monitor/monitor.h"
#include "ui/system.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double BAUD = 115200.0;
constexpr double BITS_PER_BYTE = 10.0;
constexpr double TARGET_RATIO = 1.10;
constexpr double TARGET_CPU_PERCENT = 2.0;
constexpr int RING_SIZE = 240;

double IdealExchangeMs(int replyBytes, bool variable)
{
    const double grid = QUEUE_POLL_MS;
    const double wireMs = replyBytes * BITS_PER_BYTE / BAUD * 1000.0;
    double firstSeen = std::ceil(wireMs / grid) * grid;
    if (firstSeen <= 0.0) firstSeen = grid;
    return variable ? firstSeen + 2 * grid : firstSeen;
}

double IdealFixedMs(const CommandSpec& entry) { return IdealExchangeMs(entry.fixedLength, false); }

double Median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time of the whole process (every thread) or of the calling thread.
double CpuMs(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ThreadCpuMs() { return CpuMs(CLOCK_THREAD_CPUTIME_ID); }

double Ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; }

rusage Usage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double SinceMs(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void PrintRow(const char* what, int count, double idealMs, double medianMs)
{
    std::printf("%-30s %6d %9.1f %10.2f %7.3f\n", what, count, idealMs, medianMs, medianMs / idealMs);
}

// The slots the log read visits for the pointer the instrument reports, and
// the ideal of that read. Probes each reply's length with the same commands
// (uncut, so the byte count is the wire's).
double IdealLogReadMs(int* exchanges)
{
    Command pointerCommand;
    MakeCommand(pointerCommand, cmd::PNT);
    Send_Command(pointerCommand.expectedLength, replyBuffer, pointerCommand.text);
    int pointer = 0;
    if (!ParseInstrumentInt(replyBuffer, &pointer) || pointer < 0 || pointer >= RING_SIZE) pointer = 0;
    double ideal = IdealFixedMs(cmd::PNT);
    *exchanges = 1;
    int index = pointer;
    do {
        index = index == 0 ? RING_SIZE - 1 : index - 1;
        Command record;
        MakeCommand(record, cmd::REL, index);
        Send_Command(-1, replyBuffer, record.text);
        if (ftHandle == nullptr) return 0.0;
        const int bytes = static_cast<int>(std::strlen(record.text) + 9 + std::strlen(replyBuffer));
        ideal += IdealExchangeMs(bytes, true);
        *exchanges += 1;
        if (replyBuffer[0] == '#') break;
    } while (index != pointer);
    return ideal;
}

// Main-loop passes, sorted by what their poll step read, with the program's
// features as they run now; prints the rows and the CPU time per pass.
bool MeasurePasses(Desktop& desktop, int steps, const char* title)
{
    // The three calls of Main_Loop_Pass, with the CPU time of each: all
    // threads, and the main thread alone (Qt's raster engine hands parts of
    // a repaint to worker threads).
    std::vector<double> plain, clock, slow;
    double pollCpu = 0.0, eventsCpu = 0.0, pollMain = 0.0, eventsMain = 0.0;
    const rusage usageStart = Usage();
    const double cpuStart = CpuMs();
    const Clock::time_point wallStart = Clock::now();
    for (int i = 0; i < steps && ftHandle != nullptr; ++i) {
        const Clock::time_point start = Clock::now();
        const double cpu0 = CpuMs(), main0 = ThreadCpuMs();
        Poll_Device();
        const double cpu1 = CpuMs(), main1 = ThreadCpuMs();
        ProcessSystemEvents();
        desktop.pass();
        const double cpu2 = CpuMs(), main2 = ThreadCpuMs();
        Sleep(LOOP_PAUSE_MS);
        const double ms = SinceMs(start);
        pollCpu += cpu1 - cpu0;
        eventsCpu += cpu2 - cpu1;
        pollMain += main1 - main0;
        eventsMain += main2 - main1;
        if (tickCounter % 20 == 0)
            slow.push_back(ms);
        else if (tickCounter % 5 == 0)
            clock.push_back(ms);
        else
            plain.push_back(ms);
    }
    const double wallMs = SinceMs(wallStart);
    const double cpuMs = CpuMs() - cpuStart;
    const rusage usageEnd = Usage();
    if (ftHandle == nullptr) {
        std::printf("polling failed\n");
        return false;
    }

    const double channels = 6 * IdealFixedMs(cmd::RV);
    const double plainIdeal = channels + LOOP_PAUSE_MS;
    const double clockIdeal = plainIdeal + IdealFixedMs(cmd::TIME);
    const double slowIdeal =
        clockIdeal + IdealFixedMs(cmd::USB) + IdealFixedMs(cmd::TM) + IdealFixedMs(cmd::RH);
    const double ratios[] = {Median(plain) / plainIdeal, Median(clock) / clockIdeal, Median(slow) / slowIdeal};
    std::printf("\nmain-loop passes with %s\n", title);
    PrintRow("pass, channels only", static_cast<int>(plain.size()), plainIdeal, Median(plain));
    PrintRow("pass, with TIME", static_cast<int>(clock.size()), clockIdeal, Median(clock));
    PrintRow("pass, with slow readings", static_cast<int>(slow.size()), slowIdeal, Median(slow));

    const int passes = static_cast<int>(plain.size() + clock.size() + slow.size());
    const double cpuPercent = 100.0 * cpuMs / wallMs;
    std::printf("\nCPU while polling: %.3f ms per pass (%.0f ms over %d passes of %.0f ms wall), %.2f %% of one core\n",
                cpuMs / passes, cpuMs, passes, wallMs, cpuPercent);
    std::printf("  of which poll step %.3f ms (main thread %.3f), event pass and features %.3f ms (main thread %.3f), "
                "pause %.3f ms per pass\n",
                pollCpu / passes, pollMain / passes, eventsCpu / passes, eventsMain / passes,
                (cpuMs - pollCpu - eventsCpu) / passes);
    // Every wake-up from a sleep on the 5 ms grid costs kernel time; the
    // context switches count those wake-ups.
    std::printf("  user %.3f ms, system %.3f ms, %.1f voluntary and %.1f forced context switches per pass\n",
                (Ms(usageEnd.ru_utime) - Ms(usageStart.ru_utime)) / passes,
                (Ms(usageEnd.ru_stime) - Ms(usageStart.ru_stime)) / passes,
                static_cast<double>(usageEnd.ru_nvcsw - usageStart.ru_nvcsw) / passes,
                static_cast<double>(usageEnd.ru_nivcsw - usageStart.ru_nivcsw) / passes);

    bool met = cpuPercent < TARGET_CPU_PERCENT;
    for (double ratio : ratios) met = met && ratio <= TARGET_RATIO;
    std::printf("target: median / ideal <= %.2f and CPU < %.0f %%: %s\n", TARGET_RATIO, TARGET_CPU_PERCENT,
                met ? "met" : "missed");
    return met;
}

}  // namespace

bool Bench_Poll(Desktop& desktop, int steps, const PublishingBench* publishing)
{
    if (ftHandle == nullptr) return false;
    static char name[] = "quorel-bench";
    static char* argv[] = {name, nullptr};
    if (!Start_Up(1, argv, desktop)) {
        std::fprintf(stderr, "quorel-bench: cannot load the panels (Quorel.uir)\n");
        return false;
    }
    steps = std::max(steps, 80);

    std::printf("\nmonitor: main-loop passes and the event-log read (ideal: 5 ms query grid + 25 ms pause)\n\n");
    std::printf("%-30s %6s %9s %10s %7s\n", "what", "count", "ideal ms", "median ms", "ratio");

    // The event-log read, alone, as often as a few seconds allow.
    int logExchanges = 0;
    const double logIdeal = IdealLogReadMs(&logExchanges);
    std::vector<double> logTimes;
    int records = 0;
    const int repeats = logExchanges > 100 ? 3 : 20;
    for (int i = 0; i < repeats && ftHandle != nullptr; ++i) {
        const Clock::time_point start = Clock::now();
        Load_Event_Log();
        logTimes.push_back(SinceMs(start));
        GetNumTableRows(mainPanel, MAIN_EVENT_TABLE, &records);
    }
    if (ftHandle == nullptr || logIdeal <= 0.0) {
        std::printf("event-log read failed\n");
        return false;
    }
    char what[64];
    std::snprintf(what, sizeof what, "event-log read, %d records", records);
    const double logMedian = Median(logTimes);
    PrintRow(what, repeats, logIdeal, logMedian);
    std::printf("  %d exchanges (\"PNT\" and one \"REL\" per slot read)%s\n", logExchanges,
                records == RING_SIZE ? "" : "; the ring is not full, so this is not the longest read");

    refreshSettings = false;
    readEventLog = false;
    for (int i = 0; i < 5; ++i) Main_Loop_Pass(desktop);  // warm-up
    bool met = records == RING_SIZE && logMedian / logIdeal <= TARGET_RATIO;
    met = MeasurePasses(desktop, steps, "recording, alarms") && met;
    if (publishing != nullptr) {
        desktop.features().startPublishing(publishing->settings);
        if (!publishing->connected()) std::printf("\nthe publisher did not connect to the broker\n");
        met = MeasurePasses(desktop, steps, "recording, alarms, publishing at 1 s, broker up") && met;
        publishing->stopBroker();
        met = MeasurePasses(desktop, steps, "recording, alarms, publishing at 1 s, broker stopped") && met;
        desktop.features().stopPublishing();
    }

    desktop.stopFeatures();
    DiscardPanel(mainPanel);
    DiscardPanel(devicePanel);
    DiscardPanel(networkPanel);
    desktop.detachPanel();
    mainPanel = devicePanel = networkPanel = 0;
    return met;
}
