// The MQTT publishing settings (desktop and station service alike), the
// station service's command line and its configuration file.
//
// Every value from outside is checked here: a bad value gives a ConfigError
// with a message in the caller's language, never a partial configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "publish/secret.h"

namespace quorel::publish {

enum class ConfigProblem {
    UnknownOption,      // a command-line option this program does not know
    MissingValue,       // an option without its value
    RepeatedOption,     // the same option twice
    NeedsStation,       // a station option without --station
    UnexpectedArgument, // a bare word on the command line
    BadValue,           // too long, a control character, not a number, out of range
    BadBrokerUrl,       // scheme, host or port of the broker address
    BadTopic,           // prefix or station name unusable in a topic
    FileUnreadable,     // configuration, CA or credentials file cannot be read
    FileTooLarge,
    FileSyntax,         // a line of the configuration file that is no group, key or comment
    UnknownKey,
    RepeatedKey,
    MissingBroker,      // publishing enabled without a broker
    CredentialsExposed, // credentials file readable by others, or not a regular file
    CredentialsInvalid, // empty, several lines, or a control character
};

struct ConfigError {
    ConfigProblem problem;
    std::string message;  // in the language asked for
};

template <typename T>
class Outcome {
public:
    Outcome(T value) : v_(std::move(value)) {}
    Outcome(ConfigError error) : v_(std::move(error)) {}
    bool ok() const { return std::holds_alternative<T>(v_); }
    const T& value() const { return std::get<T>(v_); }
    T& value() { return std::get<T>(v_); }
    const ConfigError& error() const { return std::get<ConfigError>(v_); }

private:
    std::variant<T, ConfigError> v_;
};

// ---- the broker's address: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] ----

struct BrokerAddress {
    bool tls = false;
    std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
    int port = 1883;
    friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

Outcome<BrokerAddress> ParseBrokerUrl(std::string_view url, int language);

// ---- topics ----

inline constexpr std::size_t kMaxStationLength = 64;
inline constexpr std::size_t kMaxPrefixLength = 128;

// A topic level made from any name: letters, digits, '-', '_' and '.' kept,
// everything else (spaces, '/', '+', '#', control characters, non-ASCII)
// folded into single '_', trimmed, at most kMaxStationLength bytes. Falls
// back to `fallback` treated the same way, then to "quorel".
std::string TopicSafeName(std::string_view name, std::string_view fallback);

// Checks an operator-given station name (one topic level) or prefix (one or
// more levels separated by '/'); nullopt when usable.
std::optional<ConfigError> CheckStationName(std::string_view name, int language);
std::optional<ConfigError> CheckPrefix(std::string_view prefix, int language);

// ---- the publishing settings ----

enum class MqttProtocol { V311, V5 };

struct MqttConfig {
    bool enabled = false;
    std::string broker;          // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string prefix = "quorel";
    std::string station;         // empty: the instrument's name, made topic-safe
    std::string user;
    std::string caFile;          // empty: the system's CA store (mqtts only)
    int intervalSeconds = 1;
    bool homeAssistant = false;
    MqttProtocol protocol = MqttProtocol::V311;
    std::string credentialsFile; // station service: the file holding the password

    BrokerAddress address;       // filled by CheckMqttConfig from `broker`
};

inline constexpr int kMinInterval = 1;
inline constexpr int kMaxInterval = 3600;
inline constexpr std::size_t kMaxValueLength = 1024;

// Checks every value and fills `address`. With `enabled` false only values
// that are present are checked and a missing broker is fine.
std::optional<ConfigError> CheckMqttConfig(MqttConfig& config, int language);

const char* ProtocolName(MqttProtocol protocol);  // "3.1.1" or "5"
std::optional<MqttProtocol> ParseProtocol(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);

// Reads the password from a credentials file: a regular file of at most
// 1 KiB, readable by its owner only, holding one line.
Outcome<Secret> ReadCredentialsFile(const std::string& path, int language);

// ---- the station service ----

inline constexpr const char* kDefaultStationConfig = "/etc/quorel/station.conf";

enum class RunMode { Desktop, Station, Help };

struct StationOptions {
    RunMode mode = RunMode::Desktop;
    std::optional<std::string> configPath;
    std::optional<std::string> port;
    std::optional<std::string> broker;
    std::optional<std::string> prefix;
    std::optional<std::string> name;
};

// Reads the command line. Without --station or --help the mode is Desktop
// and the arguments are left to the desktop program (Qt reads its own);
// a station option there is an error. With --station every argument must
// be a station option: `--opt VALUE` or `--opt=VALUE`, each at most once.
Outcome<StationOptions> ParseStationOptions(int argc, const char* const* argv, int language);

// The text `quorel --help` prints.
std::string StationHelpText(int language);

// Where a station stands: decimal degrees WGS 84, and a label for the plan.
struct StationLocation {
    double latitude = 0;   // -90 .. 90
    double longitude = 0;  // -180 .. 180
    std::string label;     // at most kMaxLocationLabel bytes
};
inline constexpr std::size_t kMaxLocationLabel = 64;

struct StationConfig {
    std::string configPath;  // the file read, empty when none was
    std::string port;        // port path; empty: the first FTDI bridge
    std::string name;        // the station's name
    std::optional<StationLocation> location;  // [Station] latitude, longitude (both or neither), label
    MqttConfig mqtt;
    Secret password;         // from mqtt.credentialsFile
};

// Reads the configuration file (options.configPath, else the default path;
// the default may be missing, an explicit file must exist), lays the
// command-line options over it and checks the result. --broker enables
// publishing; --name sets both the station's name and its topic level.
// Relative paths in the file are taken from the file's folder.
Outcome<StationConfig> LoadStationConfig(const StationOptions& options, int language);

}  // namespace quorel::publish
