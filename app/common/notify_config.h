// The notifications' set-up from [Notify]: the settings (refused values on
// record) and the ntfy token from its file, which must be readable by its
// owner only, like [Mqtt] credentials.
#pragma once

#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "base/refused_setting.h"
#include "notify/notifier.h"
#include "notify/settings.h"

class QSettings;

namespace quorel {

struct NotifySetup {
    notify::NotifySettings settings;
    notify::Token token;
    std::vector<RefusedSetting> refused;
};

// Reads [Notify] of `settings`; relative paths (token file, CA file) are
// taken from `folder`. An unusable token or CA file is an error; a refused
// value keeps its default and is on record.
Outcome<NotifySetup> LoadNotifySetup(QSettings& settings, const std::string& folder, int lang);

// A test message through every channel of `setup`: one line per channel
// ("ntfy (https://ntfy.sh): delivered"); `allDelivered` says whether each
// arrived. Waits on the network.
std::vector<std::string> NotifyTestLines(const NotifySetup& setup, const std::string& station, int lang,
                                         bool* allDelivered);

// "[Notify]: no notification channel configured (…)" in `lang`.
std::string NoNotifyChannelText(int lang);

// `quorel-station --notify-test`: sends a test message through every
// channel and prints each result on standard output; 0 when all arrived,
// 1 when any failed, 2 for a bad configuration or none at all.
int RunNotifyTest(const NotifySetup& setup, const std::string& station, int lang);

}  // namespace quorel
