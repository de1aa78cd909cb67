// The notifications' addresses from the settings (ntfyUrl, webhookUrls): the
// parser, the ntfy target, what may be shown of them, and the JSON text
// every body is made of.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notify/event.h"
#include "notify/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorel::notify;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int lang = 0; lang < 3; ++lang) {
        if (const auto url = ParseHttpUrl(input, lang)) {
            const std::string shown = ShownUrl(*url);
            // Never more than scheme, host and port.
            if (shown.find('/', 8) != std::string::npos || shown.find('?') != std::string::npos) __builtin_trap();
            (void)NtfyTargetOf(*url);
        }
    }
    (void)JsonString(input);
    NotifyEvent event = MakeEvent(EventKind::StationFault, std::string(input));
    event.station = std::string(input);
    (void)WebhookBody(event);
    (void)NtfyBody(event, input, 1);
    return 0;
}
