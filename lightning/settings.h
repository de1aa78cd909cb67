// The group [Lightning]: where a lightning-location network's flashes come
// from and how they are written. The same keys for the station service, the
// desktop and the site service. A bad value keeps its default and is on
// record (base/checked_settings.h); a bad source leaves the feed off.
#pragma once

#include <string>
#include <vector>

#include "base/refused_setting.h"
#include "lightning/flash_parser.h"

class QSettings;

namespace quorel::lightning {

inline constexpr const char* kSettingsGroup = "Lightning";
// Every key of [Lightning], for the programs' tables of known keys.
inline constexpr const char* kSettingsKeys[] = {"source",     "user",        "credentials",  "caFile",
                                                "timeField",  "timeUnit",    "latField",     "lonField",
                                                "kindField",  "groundValues", "cloudValues", "coverageKm",
                                                "keepaliveMinutes"};

enum class SourceKind { Off, Mqtt, Command, File };

struct LightningSettings {
    SourceKind kind = SourceKind::Off;
    std::string source;       // as written, for the journal (never holds a secret: no user info allowed)
    std::string brokerUrl;    // Mqtt: mqtt://HOST[:PORT] or mqtts://HOST[:PORT], checked by the caller
    std::string topicFilter;  // Mqtt: the topic filter after the address
    std::vector<std::string> command;  // Command: the program and its arguments
    std::string file;         // File: the path as written
    std::string user;         // Mqtt: user on the broker; empty: anonymous
    std::string credentials;  // Mqtt: file holding the password (mode 600), as written
    std::string caFile;       // Mqtt over TLS: CA certificates; empty: the system's store
    FeedFormat format;        // without a centre: the caller knows the position
    int keepaliveMinutes = 10;
};

inline constexpr std::size_t kMaxSourceLength = 1024;
inline constexpr std::size_t kMaxTopicFilter = 256;
inline constexpr std::size_t kMaxFieldName = 64;
inline constexpr std::size_t kMaxKindValues = 32;

// A topic filter to subscribe: 1 to 256 bytes, no control character, '+'
// and '#' only as whole levels, '#' only last.
bool ValidTopicFilter(std::string_view filter);

// Reads [Lightning] of `settings`; refused values go to `refused`.
LightningSettings LoadLightningSettings(QSettings& settings, std::vector<RefusedSetting>& refused, int lang);

}  // namespace quorel::lightning
