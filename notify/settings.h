// The group [Notify]: where pushes and webhooks go and which events are
// sent, from the station's file or the desktop's settings. A refused value
// keeps its default and is reported like every other group's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refused_setting.h"
#include "notify/event.h"

class QSettings;

namespace quorel::notify {

inline constexpr const char* kSettingsGroup = "Notify";
inline constexpr std::size_t kMaxUrlLength = 1024;
inline constexpr int kMaxWebhooks = 8;
inline constexpr int kMaxHeartbeatHours = 168;

// An http:// or https:// address, split. User and password in the address
// are refused: a token goes in its file, never in the settings.
struct HttpUrl {
    std::string text;    // as given (may hold a secret in its path or query: never shown)
    bool tls = false;
    std::string host;    // without brackets
    int port = 0;
    std::string path;    // from the first '/', query and fragment cut off
};

// nullopt when `text` is no usable address; `why` says it in `lang`.
std::optional<HttpUrl> ParseHttpUrl(std::string_view text, int lang, std::string* why = nullptr);
// What may be shown of an address: "https://ntfy.example.org:8443", never
// its path, query or fragment (a topic or a webhook's id is a secret).
std::string ShownUrl(const HttpUrl& url);

// ntfy's server root and topic from "https://ntfy.sh/mytopic" (or a
// self-hosted server under a path): the topic is the last path segment,
// 1 to 64 of A-Z a-z 0-9 - _.
struct NtfyTarget {
    HttpUrl root;        // path ends with '/'
    std::string topic;
};
std::optional<NtfyTarget> NtfyTargetOf(const HttpUrl& url);

// Which events go out; the keys are "send/<name>".
enum class SendGroup { Warning, Watch, AllClear, Alarms, StationFaults, DeliveryFailures };
inline constexpr int kSendGroupCount = 6;
const char* SendGroupKey(SendGroup group);  // "warning", ..., "deliveryFailures"
// The group an event belongs to; nullopt for heartbeat and test, which
// their own settings govern.
std::optional<SendGroup> GroupOf(EventKind kind);

struct NotifySettings {
    std::optional<NtfyTarget> ntfy;   // empty ntfyUrl: off
    std::string ntfyTokenFile;        // path as written; empty: no token
    std::vector<HttpUrl> webhooks;
    std::string caFile;               // empty: the system's certificate store only
    int heartbeatHours = 0;           // 0: off
    std::array<bool, kSendGroupCount> send{true, true, true, true, true, true};

    bool anyChannel() const { return ntfy.has_value() || !webhooks.empty(); }
    bool sends(EventKind kind) const;
};

struct LoadedNotifySettings {
    NotifySettings settings;
    std::vector<RefusedSetting> refused;
};

// Reads [Notify] of `settings`; every refused value is on record, its text
// shown without a URL's path or query.
LoadedNotifySettings LoadNotifySettings(QSettings& settings, int lang);
// Writes every key (the desktop's dialog).
void SaveNotifySettings(QSettings& settings, const NotifySettings& values);

}  // namespace quorel::notify
