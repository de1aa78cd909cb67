// The lightning network's messages: the input is one message, read with
// every unit of time, with kinds and with and without a coverage. The
// flash, when there is one, must be within the globe and within the time
// bounds round the host's time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "lightning/flash_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorel::lightning;
    constexpr std::int64_t kNowNs = 1797566400'000'000'000;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (TimeUnit unit : {TimeUnit::Nanoseconds, TimeUnit::Milliseconds, TimeUnit::Seconds, TimeUnit::Iso}) {
        FeedFormat format;
        format.timeUnit = unit;
        format.kindField = "type";
        format.groundValues = {"0", "cg"};
        format.cloudValues = {"1", "ic"};
        if (unit == TimeUnit::Seconds) format.centre = {{48.1, 11.5}};
        const auto parsed = ParseFlash(input, format, kNowNs);
        if (const auto* flash = std::get_if<quorel::NetworkFlash>(&parsed)) {
            if (!(std::fabs(flash->latitude) <= 90) || !(std::fabs(flash->longitude) <= 180)) std::abort();
            if (flash->timeUtcNs > kNowNs + kMaxAheadNs || flash->timeUtcNs < kNowNs - kMaxAgeNs) std::abort();
        }
    }
    return 0;
}
