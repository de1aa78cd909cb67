// quorel-station: the station service as a program of its own, built from
// Qt Core and the features' logic only, so a station on a small board maps
// no window system. It takes the options of `quorel --station`; the
// --station itself may be left out.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/common/command_line.h"
#include "app/station/station.h"
#include "base/text.h"

int main(int argc, char* argv[])
{
    const int lang = LanguageFromEnvironment();
    std::vector<const char*> arguments(argv, argv + argc);
    bool station = false;
    for (int i = 1; i < argc; ++i) station = station || std::strcmp(argv[i], "--station") == 0;
    if (!station) arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), "--station");
    arguments.push_back(nullptr);

    constexpr const char* program = "quorel-station";
    const auto options =
        quorel::ParseCommandLine(static_cast<int>(arguments.size()) - 1, arguments.data(), lang, program);
    if (!options.ok()) {
        std::fprintf(stderr, "%s: %s\n", program, options.error().message.c_str());
        return 2;
    }
    if (options.value().mode == quorel::RunMode::Help) {
        std::fputs(quorel::StationHelpText(lang).c_str(), stdout);
        return 0;
    }
    if (options.value().mode == quorel::RunMode::Version) {
        std::printf("%s\n", quorel::VersionText().c_str());
        return 0;
    }
    if (options.value().check) return Check_Station(options.value(), lang, program);
    return Run_Station(options.value(), lang);
}
