// The desktop program's publishing settings: group [Mqtt] of
// QSettings("Kelmo", "Quorel"). The password is not among them: it lives in
// the desktop's secret store (publish/keychain/).
#pragma once

#include <QSettings>

#include <vector>

#include "base/refused_setting.h"

#include "publish/config.h"

namespace quorel::publish {

inline constexpr const char* kSettingsOrganisation = "Kelmo";
inline constexpr const char* kSettingsApplication = "Quorel";

// Reads [Mqtt]; unreadable values fall back to their defaults (each one
// added to `refused` when given), values are cut to kMaxValueLength. Check
// the result with CheckMqttConfig.
MqttConfig LoadDesktopMqttConfig(QSettings& settings, std::vector<RefusedSetting>* refused = nullptr,
                                 int lang = 1 /* English */);
// Writes [Mqtt] (never a password; credentialsFile is not a desktop key).
void SaveDesktopMqttConfig(QSettings& settings, const MqttConfig& config);

}  // namespace quorel::publish
