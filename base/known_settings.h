// The keys a program reads from its settings file, group by group, and what
// is in a file beyond them: an unknown key or group is named (never acted
// on) with the known key or group it most resembles, so a typo such as
// `[Alarms] stuckMinutes` (for station/stuckMinutes) or `[Warnung]` is seen
// where refused values are seen. Each program keeps one table of its own
// (the station service, the desktop, the site service); the check is the
// same for all. Pure logic: the file's keys come in as "Group/key" texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/refused_setting.h"

// The group of keys outside any [group] line, as QSettings names it.
inline constexpr char kGeneralGroup[] = "General";

struct KnownGroup {
    std::string name;               // "Alarms"
    std::vector<std::string> keys;  // "station/stuckMinutes", "sound", ...
};

class KnownSettings {
public:
    KnownSettings() = default;
    explicit KnownSettings(std::vector<KnownGroup> groups) : groups_(std::move(groups)) {}
    // Adds `keys` to `group` (created when new).
    void add(std::string_view group, const std::vector<std::string>& keys);
    const std::vector<KnownGroup>& groups() const { return groups_; }
    bool knows(std::string_view group, std::string_view key) const;
    const KnownGroup* group(std::string_view name) const;

    // The unknown keys and groups among `fileKeys` ("Group/key", a key
    // without a group is in [General]), each once, in the order given: an
    // unknown group is named once for all its keys; a key outside any group
    // of a table without [General] is named as a key. At most `kMaxNamed`.
    std::vector<RefusedSetting> unknown(const std::vector<std::string>& fileKeys) const;
    // The known key `key` of `group` most resembles ("[Alarms] station/stuckMinutes"),
    // in its own group first, then in any; empty when none is near.
    std::string resembling(std::string_view group, std::string_view key) const;
    // The known group `group` most resembles ("[Warning]"); empty when none is near.
    std::string resemblingGroup(std::string_view group) const;

    static constexpr std::size_t kMaxNamed = 50;

private:
    std::vector<KnownGroup> groups_;
};

// Edit distance of `a` and `b` (insertions, deletions, changes and swaps of
// neighbours count one each) without regard to case (ASCII), each taken to
// its first 64 bytes.
int EditDistance(std::string_view a, std::string_view b);
