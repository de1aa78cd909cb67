#include "base/known_settings.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

constexpr std::size_t kCompared = 64;
constexpr std::size_t kShownLength = 64;

// How far a name may be from a known one and still be called a typo of it:
// one edit per four characters, at least one, at most three.
int Tolerance(std::string_view typed)
{
    return std::clamp(static_cast<int>(typed.size()) / 4, 1, 3);
}

// The part after the last '/': "stuckMinutes" of "station/stuckMinutes".
std::string_view LastPart(std::string_view key)
{
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

}  // namespace

int EditDistance(std::string_view a, std::string_view b)
{
    a = a.substr(0, std::min(a.size(), kCompared));
    b = b.substr(0, std::min(b.size(), kCompared));
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    // Three rows of the table: two swapped neighbours ("prot" for "port")
    // are one edit, not two.
    const std::size_t width = b.size() + 1;
    std::vector<int> before(width), previous(width), row(width);
    for (std::size_t j = 0; j < width; ++j) previous[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j < width; ++j) {
            const int change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[b.size()];
}

void KnownSettings::add(std::string_view group, const std::vector<std::string>& keys)
{
    for (KnownGroup& g : groups_) {
        if (g.name == group) {
            g.keys.insert(g.keys.end(), keys.begin(), keys.end());
            return;
        }
    }
    groups_.push_back({std::string(group), keys});
}

const KnownGroup* KnownSettings::group(std::string_view name) const
{
    for (const KnownGroup& g : groups_)
        if (g.name == name) return &g;
    return nullptr;
}

bool KnownSettings::knows(std::string_view group, std::string_view key) const
{
    const KnownGroup* g = this->group(group);
    return g != nullptr && std::find(g->keys.begin(), g->keys.end(), key) != g->keys.end();
}

std::string KnownSettings::resembling(std::string_view group, std::string_view key) const
{
    // The closest of the known keys (whole, or its last part: a key typed
    // without its sub-group), its own group winning a tie.
    int best = Tolerance(key) + 1;
    std::string found;
    for (int pass = 0; pass < 2; ++pass) {
        for (const KnownGroup& g : groups_) {
            if ((g.name == group) != (pass == 0)) continue;
            for (const std::string& known : g.keys) {
                int distance = EditDistance(key, known);
                if (LastPart(known).size() < known.size())
                    distance = std::min(distance, EditDistance(key, LastPart(known)));
                if (distance < best) {
                    best = distance;
                    found = "[" + g.name + "] " + known;
                }
            }
        }
    }
    return found;
}

std::string KnownSettings::resemblingGroup(std::string_view group) const
{
    int best = Tolerance(group) + 1;
    std::string found;
    for (const KnownGroup& g : groups_) {
        const int distance = EditDistance(group, g.name);
        if (distance < best) {
            best = distance;
            found = "[" + g.name + "]";
        }
    }
    return found;
}

std::vector<RefusedSetting> KnownSettings::unknown(const std::vector<std::string>& fileKeys) const
{
    std::vector<RefusedSetting> out;
    std::set<std::string> groupsNamed;
    for (const std::string& full : fileKeys) {
        if (out.size() >= kMaxNamed) break;
        const auto slash = full.find('/');
        const std::string group = slash == std::string::npos ? kGeneralGroup : full.substr(0, slash);
        const std::string key = slash == std::string::npos ? full : full.substr(slash + 1);
        if (knows(group, key)) continue;
        // Names from the file are shown cut, like refused values.
        const auto cut = [](const std::string& text) {
            if (text.size() <= kShownLength) return text;
            std::size_t at = kShownLength;
            while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;  // not inside a character
            return text.substr(0, at) + "…";
        };
        RefusedSetting named;
        named.group = cut(group);
        named.unknown = true;
        if (this->group(group) != nullptr || group == kGeneralGroup) {
            named.key = cut(key);
            named.resembles = resembling(group, key);
        } else {
            if (!groupsNamed.insert(group).second) continue;
            named.resembles = resemblingGroup(group);
        }
        out.push_back(std::move(named));
    }
    return out;
}
