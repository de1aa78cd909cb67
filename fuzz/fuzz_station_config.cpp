// The station service's configuration file: any bytes, read as the file,
// with the command line's station options.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/common/station_config.h"
#include "base/shared.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/quorel-fuzz-station-" + std::to_string(::getpid()) + ".conf";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    quorel::StationOptions options;
    options.mode = quorel::RunMode::Station;
    options.configPath = path;
    (void)quorel::LoadStationConfig(options, LANGUAGE_ENGLISH);
    return 0;
}
