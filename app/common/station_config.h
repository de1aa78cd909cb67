// The station service's configuration: its INI file with the command-line
// options laid over it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "publish/config.h"
#include "publish/secret.h"

namespace quorel {

// The configuration file of the installation that holds `program` (the
// path of a program in its bin folder): <prefix>/etc/quorel/station.conf,
// and /etc/quorel/station.conf for the /usr prefix, as the package installs
// it. `sysconfDir` is the install's configuration folder, relative to the
// prefix or absolute.
std::string InstalledStationConfig(const std::string& program, const std::string& sysconfDir);
// The configuration file of the running program's own installation.
std::string DefaultStationConfig();
// The same for another file of the installation's configuration folder
// ("site.conf").
std::string InstalledConfig(const std::string& program, const std::string& sysconfDir, const std::string& file);
std::string DefaultConfig(const std::string& file);

// Decimal degrees with a point within [-bound, bound]; none otherwise.
std::optional<double> ParseDegrees(std::string_view text, double bound);

// The keys of the groups the configuration parser reads itself ([Station],
// [Mqtt]); an unknown key there is an error.
const std::map<std::string, std::vector<std::string>>& StationFileKeys();

struct StationConfig {
    std::string configPath;  // the file read, empty when none was
    std::string port;        // port path; empty: the first FTDI bridge
    std::string name;        // the station's name
    std::optional<publish::StationLocation> location;  // [Station] latitude, longitude (both or neither), label
    publish::MqttConfig mqtt;
    publish::Secret password;  // from mqtt.credentialsFile
};

// Reads the configuration file (options.configPath, else DefaultStationConfig();
// the default may be missing, an explicit file must exist), lays the
// command-line options over it and checks the result. --broker enables
// publishing; --name sets both the station's name and its topic level.
// Relative paths in the file are taken from the file's folder.
Outcome<StationConfig> LoadStationConfig(const StationOptions& options, int lang);

}  // namespace quorel
