// What quorel-evaluate reads from outside: the reference flashes file, a
// readings CSV of the trend's export (replayed through the alarm engine to
// its end) and its command line (the input split at NUL bytes into
// arguments). Every parser sees the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
