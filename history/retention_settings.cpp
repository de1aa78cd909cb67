#include "history/retention_settings.h"

#include <algorithm>

#include "base/checked_settings.h"

namespace quorel::history {

RetentionSettings LoadRetentionSettings(QSettings& settings, int lang)
{
    RetentionSettings loaded;
    CheckedSettings group(settings, "History", loaded.problems, lang);
    loaded.keepDays = group.Int("keepDays", 1, kMaxKeepDays, loaded.keepDays);
    // Full rate never outlasts the summaries.
    loaded.fullRateDays = std::min(loaded.fullRateDays, loaded.keepDays);
    loaded.fullRateDays = group.Int("fullRateDays", 1, loaded.keepDays, loaded.fullRateDays);
    return loaded;
}

}  // namespace quorel::history
