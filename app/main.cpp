#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell.h"
#include "device/serial_io.h"
#include "publish/config.h"
#include "publish/texts.h"

namespace {

// The station service is a program of its own (quorel-station, beside this
// one), built without the desktop's libraries: `quorel --station` becomes
// that program with the same arguments, so a station started either way
// maps nothing of the window system. Returns only when it cannot start.
int Exec_Station(char* argv[])
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = "quorel-station";
    if (length > 0) {
        self[length] = '\0';
        const std::string path(self);
        program = path.substr(0, path.rfind('/') + 1) + program;
    }
    argv[0] = program.data();
    execv(program.c_str(), argv);
    std::fprintf(stderr, "quorel: %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    const int lang = quorel::publish::LanguageFromEnvironment();
    const auto options = quorel::publish::ParseStationOptions(argc, argv, lang);
    if (!options.ok()) {
        std::fprintf(stderr, "quorel: %s\n", options.error().message.c_str());
        return 2;
    }
    switch (options.value().mode) {
    case quorel::publish::RunMode::Help:
        std::fputs(quorel::publish::StationHelpText(lang).c_str(), stdout);
        return 0;
    case quorel::publish::RunMode::Station: return Exec_Station(argv);
    case quorel::publish::RunMode::Desktop: break;
    }
    // Ended by a signal, the desktop program still ends at once, but leaves
    // no port (the simulator's pseudo-terminal) in exclusive use behind it.
    Install_Port_Release_On_Signals();
    return Run_Quorel(argc, argv);
}
