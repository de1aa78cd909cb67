// The MQTT publishing settings (desktop and station service alike): the
// broker's address, topic names, the settings check and the credentials file.
//
// Every value from outside is checked here: a bad value gives a ConfigError
// with a message in the caller's language, never a partial configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/files.h"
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

// Checks an operator-given text value: at most kMaxValueLength bytes, no
// control character; the message names it `what`.
std::optional<ConfigError> CheckValueText(std::string_view what, std::string_view value, int language);
// A count of decimal digits only (at most 9); nullopt otherwise.
std::optional<int> ParseCount(std::string_view text);
// The message for a file ReadBounded could not read.
ConfigError FileError(const std::string& path, const FileRead& read, int language);

// Reads the password from a credentials file: a regular file of at most
// 1 KiB, readable by its owner only, holding one line.
Outcome<Secret> ReadCredentialsFile(const std::string& path, int language);

// Where a station stands: decimal degrees WGS 84, and a label for the plan.
struct StationLocation {
    double latitude = 0;   // -90 .. 90
    double longitude = 0;  // -180 .. 180
    std::string label;     // at most kMaxLocationLabel bytes
};
inline constexpr std::size_t kMaxLocationLabel = 64;

}  // namespace quorel::publish
