// Reading one group of a QSettings with every refused value on record: a
// key that is missing keeps its default silently; a value that cannot be
// taken keeps its default and adds a RefusedSetting (refused_setting.h), so
// every group reports alike.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/known_settings.h"
#include "base/refused_setting.h"

class QSettings;

class CheckedSettings {
public:
    // Enters `group` until destroyed; refused values go to `refused` (their
    // reasons worded when shown, in the language of that moment).
    CheckedSettings(QSettings& settings, const char* group, std::vector<RefusedSetting>& refused, int lang);
    ~CheckedSettings();
    CheckedSettings(const CheckedSettings&) = delete;
    CheckedSettings& operator=(const CheckedSettings&) = delete;

    // The stored text of `key`, nullopt when absent. An unquoted "1,5" (which
    // QSettings splits into a list) is put together again; the text is cut
    // to `maxLength` + 1 characters, so a check still sees it is too long.
    std::optional<std::string> Text(const char* key, std::size_t maxLength = kMaxShown) const;
    // A whole number from `low` to `high` (blanks around it allowed).
    int Int(const char* key, int low, int high, int fallback);
    // Records `key` = `value` as refused, `defaultUsed` taken instead.
    void Refuse(const char* key, const std::string& value, const std::string& defaultUsed,
                std::function<std::string(int lang)> reason = {});
    int Language() const { return lang_; }

    static constexpr std::size_t kMaxShown = 64;

private:
    QSettings& settings_;
    std::string group_;
    std::vector<RefusedSetting>& refused_;
    int lang_;
};

// The keys and groups of `settings` that `known` does not hold, named with
// what they most resemble (known_settings.h).
std::vector<RefusedSetting> UnknownSettings(QSettings& settings, const KnownSettings& known);
