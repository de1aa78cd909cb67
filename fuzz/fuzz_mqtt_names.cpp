// What the operator or a record file hands the publisher as text: the
// broker's address, topic names, discovery topics, and the command line
// (arguments separated by NUL bytes).
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/command_line.h"
#include "base/shared.h"
#include "publish/config.h"
#include "publish/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)quorel::publish::ParseBrokerUrl(text, LANGUAGE_ENGLISH);
    (void)quorel::publish::TopicSafeName(text, text);
    (void)quorel::publish::CheckStationName(text, LANGUAGE_GERMAN);
    (void)quorel::publish::CheckPrefix(text, LANGUAGE_FRENCH);
    (void)quorel::publish::IsDiscoveryTopic(text);

    std::vector<std::string> args{"quorel"};
    std::size_t start = 0;
    while (start <= text.size() && args.size() < 64) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    (void)quorel::ParseCommandLine(static_cast<int>(args.size()), argv.data(), LANGUAGE_ENGLISH);
    return 0;
}
