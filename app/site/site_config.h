// The site service's command line and configuration: /etc/quorel/site.conf
// (under the prefix for a relocated install) with the options laid over it.
// Every key the file may hold is in one table (KnownSiteKeys); a value that
// cannot be taken is refused, named, and its default used.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/command_line.h"
#include "base/known_settings.h"
#include "base/refused_setting.h"
#include "console/client.h"
#include "console/settings.h"
#include "publish/config.h"
#include "publish/secret.h"

namespace quorel::site {

enum class SiteMode { Run, Help, Version, Check, NotifyTest };

struct SiteOptions {
    SiteMode mode = SiteMode::Run;
    std::optional<std::string> configPath, broker, prefix, name, site, web;
};

// --opt VALUE or --opt=VALUE, each at most once; --help and --version win.
Outcome<SiteOptions> ParseSiteCommandLine(int argc, const char* const* argv, int lang);
std::string SiteHelpText(int lang);

// Every group and key of site.conf: what an unknown key or group is
// checked against.
const KnownSettings& KnownSiteKeys();

inline constexpr const char* kDefaultWebListen = "127.0.0.1:8470";
inline constexpr double kDefaultRadiusKm = 10;

struct SiteConfig {
    std::string configPath;  // the file read; empty when none was
    std::string name;        // the site's name: [Site] name, else the prefix
    std::optional<std::pair<double, double>> centre;  // none: the stations' centroid
    double radiusKm = kDefaultRadiusKm;
    publish::MqttConfig mqtt;  // broker, prefix, user, caFile, protocol, credentials
    publish::Secret password;
    console::ConsoleSettings console;
    int dwellMinutes = 15;
    std::string webListen = kDefaultWebListen;  // empty: no web page
    std::string webTokenFile;
    std::string database;  // the history's file
    std::vector<RefusedSetting> refused;

    console::BrokerSettings broker() const;
};

// The site's history file when [History] database is empty:
// $XDG_DATA_HOME/Kelmo/Quorel/site.sqlite.
std::string DefaultSiteDatabase();

// Reads the file (options.configPath, else the installation's site.conf,
// which may be missing; an explicit one must exist), lays the options over
// it and checks the result. An error: the service cannot run (no broker, an
// unreadable credentials file, a bad option).
Outcome<SiteConfig> LoadSiteConfig(const SiteOptions& options, int lang);

// What --check prints: what the service would do, one line each (the
// page's line: PageCheckLine).
std::vector<std::string> SiteCheckLines(const SiteConfig& config, int lang);

}  // namespace quorel::site
