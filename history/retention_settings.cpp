#include "history/retention_settings.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <optional>

namespace quorel::history {

namespace {

constexpr int kMaxShownText = 40;

// The whole number of days in `key`, or std::nullopt with a line in `problems`.
std::optional<int> Days(QSettings& settings, const char* key, int low, int high, int fallback,
                        std::vector<std::string>& problems)
{
    const QString name = QLatin1String(key);
    if (!settings.contains(name)) return std::nullopt;
    const QVariant value = settings.value(name);
    const QString text = (value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                   : value.toString())
                             .trimmed();
    bool ok = false;
    const int days = text.toInt(&ok, 10);
    if (ok && days >= low && days <= high) return days;
    problems.push_back("[History] " + std::string(key) + " \"" + text.left(kMaxShownText).toStdString() +
                       "\" is not a whole number of days from " + std::to_string(low) + " to " +
                       std::to_string(high) + "; " + std::to_string(fallback) + " is used.");
    return std::nullopt;
}

}  // namespace

RetentionSettings LoadRetentionSettings(QSettings& settings)
{
    RetentionSettings loaded;
    settings.beginGroup(QStringLiteral("History"));
    if (auto keep = Days(settings, "keepDays", 1, kMaxKeepDays, loaded.keepDays, loaded.problems)) loaded.keepDays = *keep;
    // Full rate never outlasts the summaries.
    const int fullDefault = std::min(loaded.fullRateDays, loaded.keepDays);
    loaded.fullRateDays = fullDefault;
    if (auto full = Days(settings, "fullRateDays", 1, loaded.keepDays, fullDefault, loaded.problems))
        loaded.fullRateDays = *full;
    settings.endGroup();
    return loaded;
}

}  // namespace quorel::history
