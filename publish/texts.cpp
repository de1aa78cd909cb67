#include "publish/texts.h"

#include <cstdlib>

namespace quorel::publish {

const char* Pick(int language, const char* de, const char* en, const char* fr)
{
    switch (language) {
    case kGerman: return de;
    case kFrench: return fr;
    default: return en;
    }
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < args.size())
                out.append(*(args.begin() + index));
            ++i;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

int LanguageFromEnvironment()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        const std::string_view v(value);
        if (v.starts_with("de"))
            return kGerman;
        if (v.starts_with("fr"))
            return kFrench;
        return kEnglish;
    }
    return kEnglish;
}

}  // namespace quorel::publish
