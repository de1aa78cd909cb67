#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/common/command_line.h"
#include "app/desktop/shell.h"
#include "base/text.h"
#include "device/serial_io.h"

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
    const int lang = LanguageFromEnvironment();
    const auto options = quorel::ParseCommandLine(argc, argv, lang);
    if (!options.ok()) {
        std::fprintf(stderr, "quorel: %s\n", options.error().message.c_str());
        return 2;
    }
    switch (options.value().mode) {
    case quorel::RunMode::Help:
        std::fputs(quorel::HelpText(lang).c_str(), stdout);
        return 0;
    case quorel::RunMode::Version:
        std::printf("%s\n", quorel::VersionText().c_str());
        return 0;
    case quorel::RunMode::Station: return Exec_Station(argv);
    case quorel::RunMode::Desktop: break;
    }
    if (!quorel::HasWindowSystem(options.value())) {
        std::fprintf(stderr, "%s\n", quorel::NoWindowSystemText(lang).c_str());
        return -1;  // what a failed start has always ended with
    }
    // A window system named by -platform only: the toolkit's start looks
    // for one in the environment, where Qt's own option wins anyway.
    if (options.value().platform && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", options.value().platform->c_str(), 1);
    // Ended by a signal, the desktop program still ends at once, but leaves
    // no port (the simulator's pseudo-terminal) in exclusive use behind it.
    Install_Port_Release_On_Signals();
    // A peer that closes its end (a webhook, the broker) is an error of that
    // write, told where it happens, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    return Run_Quorel(argc, argv);
}
