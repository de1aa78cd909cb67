#include <cstdio>

#include "app/shell.h"
#include "app/station.h"
#include "device/serial_io.h"
#include "publish/config.h"
#include "publish/texts.h"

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
    case quorel::publish::RunMode::Station: return Run_Station(options.value(), lang);
    case quorel::publish::RunMode::Desktop: break;
    }
    // Ended by a signal, the desktop program still ends at once, but leaves
    // no port (the simulator's pseudo-terminal) in exclusive use behind it.
    Install_Port_Release_On_Signals();
    return Run_Quorel(argc, argv);
}
