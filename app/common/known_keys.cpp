#include "app/common/known_keys.h"

#include <string>
#include <vector>

#include "alarms/alarm_config.h"
#include "alarms/warning_config.h"
#include "app/common/station_config.h"
#include "base/shared.h"
#include "lightning/settings.h"
#include "notify/settings.h"

namespace quorel {
namespace {

std::vector<std::string> AlarmKeys()
{
    std::vector<std::string> keys;
    for (const alarms::NumberParam& param : alarms::NumberParams()) keys.emplace_back(param.key);
    for (const alarms::SwitchParam& param : alarms::SwitchParams()) keys.emplace_back(param.key);
    return keys;
}

std::vector<std::string> WarningKeys()
{
    std::vector<std::string> keys{"enabled"};
    for (const alarms::WarningParam& param : alarms::WarningParams()) keys.emplace_back(param.key);
    return keys;
}

std::vector<std::string> NotifyKeys()
{
    std::vector<std::string> keys{"ntfyUrl", "ntfyTokenFile", "webhookUrls", "caFile", "heartbeatHours"};
    for (int i = 0; i < notify::kSendGroupCount; ++i)
        keys.push_back(std::string("send/") + notify::SendGroupKey(static_cast<notify::SendGroup>(i)));
    return keys;
}

const std::vector<std::string> kRetentionKeys{"keepDays", "fullRateDays"};

std::vector<std::string> LightningKeys()
{
    return {std::begin(lightning::kSettingsKeys), std::end(lightning::kSettingsKeys)};
}

}  // namespace

const KnownSettings& StationKnownSettings()
{
    static const KnownSettings known = [] {
        KnownSettings k;
        for (const auto& [group, keys] : StationFileKeys()) k.add(group, keys);
        k.add("Notify", NotifyKeys());
        k.add("History", kRetentionKeys);
        k.add("History", {"database"});  // the station's own history database
        k.add("Alarms", AlarmKeys());
        k.add(alarms::WARNING_GROUP, WarningKeys());
        k.add(lightning::kSettingsGroup, LightningKeys());
        return k;
    }();
    return known;
}

const KnownSettings& DesktopKnownSettings()
{
    static const KnownSettings known = [] {
        KnownSettings k;
        k.add(kGeneralGroup, {LANGUAGE_VALUE, DEFAULT_WEB_PIN_VALUE});
        std::vector<std::string> mqtt = StationFileKeys().at("Mqtt");
        std::erase(mqtt, "credentials");  // the desktop keeps the password in the key store
        k.add("Mqtt", mqtt);
        k.add("Console", {"enabled", "prefix", "siteWarning", "siteWarningStations", "staleIntervals"});
        k.add("Notify", NotifyKeys());
        k.add("History", kRetentionKeys);
        k.add("Alarms", AlarmKeys());
        k.add(alarms::WARNING_GROUP, WarningKeys());
        k.add("Station", {"latitude", "longitude"});
        k.add(lightning::kSettingsGroup, LightningKeys());
        return k;
    }();
    return known;
}

}  // namespace quorel
