// The program's command line: the desktop program (with Qt's own options),
// the station service and its options, --help and --version.
#pragma once

#include <optional>
#include <string>

#include "publish/config.h"

namespace quorel {

using publish::ConfigError;
using publish::ConfigProblem;
using publish::Outcome;

enum class RunMode { Desktop, Station, Help, Version };

struct StationOptions {
    RunMode mode = RunMode::Desktop;
    std::optional<std::string> configPath;
    std::optional<std::string> port;
    std::optional<std::string> broker;
    std::optional<std::string> prefix;
    std::optional<std::string> name;
    // --notify-test: send a test message through every notification channel
    // and end.
    bool notifyTest = false;
    // --check: read the configuration, report what is refused or unknown
    // and what the station would do, and end (0 all well, 2 not).
    bool check = false;
    // Desktop: the window system Qt was told to use with -platform, if any.
    std::optional<std::string> platform;
};

// Reads the command line. --help and --version win over everything else.
// Without --station the mode is Desktop: Qt's own options (-platform NAME,
// -style NAME, -reverse, ...) pass, anything else is an error, a station
// option too. With --station every argument must be a station option:
// `--opt VALUE` or `--opt=VALUE`, each at most once. Messages point to
// `program --help` ("quorel", "quorel-station").
Outcome<StationOptions> ParseCommandLine(int argc, const char* const* argv, int lang,
                                         const char* program = "quorel");

// The text `quorel --help` prints.
std::string HelpText(int lang);
// The same for quorel-station: its own usage, without what only the window has.
std::string StationHelpText(int lang);
// "quorel 1.20.02", what `quorel --version` prints.
std::string VersionText();

// The desktop program needs a window system: a display named in the
// environment (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM) or -platform.
bool HasWindowSystem(const StationOptions& options);
// The one line a start without any says.
std::string NoWindowSystemText(int lang);

}  // namespace quorel
