// The site service's start: a command line and the configuration file it
// names. The input is the command line, one argument a line, up to the
// first NUL byte; the rest is the file. Without a NUL the whole input is
// the file, read with --config FILE.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/site/site_config.h"
#include "base/shared.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/quorel-fuzz-site-" + std::to_string(::getpid()) + ".conf";
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string file = split == std::string::npos ? input : input.substr(split + 1);

    std::vector<std::string> args = {"quorel-site"};
    if (split == std::string::npos) {
        args.insert(args.end(), {"--config", path});
    } else {
        std::size_t from = 0;
        while (from <= split && args.size() < 64) {
            const std::size_t end = std::min(input.find('\n', from), split);
            args.push_back(input.substr(from, end - from));
            from = end + 1;
        }
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    const auto parsed = quorel::site::ParseSiteCommandLine(static_cast<int>(argv.size()), argv.data(), LANGUAGE_ENGLISH);
    if (!parsed.ok()) return 0;

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    // Whatever file the command line names, the one read is the input's.
    quorel::site::SiteOptions options = parsed.value();
    options.configPath = path;
    const auto config = quorel::site::LoadSiteConfig(options, LANGUAGE_ENGLISH);
    if (config.ok()) (void)quorel::site::SiteCheckLines(config.value(), LANGUAGE_ENGLISH);
    return 0;
}
