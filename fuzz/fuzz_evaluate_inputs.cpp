// What quorel-evaluate reads from outside: the reference flashes file, the
// network's flashes file (its flashes through the warning's cells), a
// readings CSV of the trend's export (replayed through the alarm engine to
// its end) and its command line (the input split at NUL bytes into
// arguments). Every parser sees the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/level_rule.h"
#include "alarms/lightning.h"
#include "alarms/warning_rule.h"
#include "evaluation/options.h"
#include "evaluation/report.h"
#include "base/utc_time.h"
#include "history/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)alarms::ParseFlashCsv(input);
    // The network's file, and its flashes through the warning: whatever
    // the file holds, the engine's cells and levels stay bounded.
    const alarms::NetworkParse network = alarms::ParseNetworkCsv(input, 2000);
    if (!network.problem && !network.flashes.empty()) {
        alarms::WarningConfig config;
        config.position = alarms::GeoPoint{48.1, 11.5};
        alarms::LevelWarningRule levels(config, "network");
        levels.onFeedStatus({FeedState::Live, 0, {}});
        for (const NetworkFlash& f : network.flashes) {
            levels.onNetworkFlash(f);
            levels.tick(history::ReplayTime(f.receivedUtcNs / 1'000'000 + 1000));
        }
        levels.finish(history::ReplayTime(network.flashes.back().receivedUtcNs / 1'000'000));
        (void)levels.takeIntervals();
    }
    (void)ParseIsoUtc(input);

    std::string copy(input);
    if (std::FILE* file = fmemopen(copy.data(), copy.size(), "rb")) {
        history::ReplayError error;
        if (auto source = history::OpenCsvReplay(file, "fuzz.csv", static_cast<std::int64_t>(size), &error)) {
            alarms::AlarmConfig config;
            config.negativeField.enabled = config.positiveField.enabled = config.rapidChange.enabled = true;
            config.discharge.enabled = true;
            alarms::AlarmWarningRule rule(config, source->identity());
            while (source->step(rule, 64)) {
            }
            rule.finish(history::ReplayTime(source->lastUtcMs()));
            (void)rule.takeIntervals();
        }
    }

    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::string error;
    (void)evaluation::ParseOptions(args, 1, &error);
    return 0;
}
