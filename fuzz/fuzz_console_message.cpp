// The site console's parser of what arrives from the broker: the input is a
// run of messages separated by NUL bytes, each "topic\npayload", handed to a
// fresh console one second apart; every parser also sees the raw input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/message.h"
#include "console/site.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorel::console;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)ParseReadings(input);
    (void)ParseAlarms(input);
    (void)ParseInstrument(input);
    (void)ParseIdentity(input);
    (void)ParseLocation(input);
    (void)ParseWarning(input);
    (void)ParseFlash(input);
    (void)ParseDelivery(input);
    (void)ParseUtc(input);

    ConsoleSettings settings;
    settings.siteWarning = true;
    settings.siteWarningStations = 1;
    SiteConsole site(settings);
    site.setLog({});
    std::int64_t ms = 0;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view message = input.substr(start, end - start);
        const std::size_t newline = message.find('\n');
        const std::string_view topic = message.substr(0, newline);
        const std::string_view payload = newline == std::string_view::npos ? std::string_view() : message.substr(newline + 1);
        ms += 1000;
        const quorel::HostTime now{1'800'000'000'000 + ms, ms * 1'000'000};
        site.handle(topic, payload, now);
        site.tick(now);
        start = end + 1;
    }
    (void)site.ordered();
    return 0;
}
