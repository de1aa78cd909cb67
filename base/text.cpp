#include "base/text.h"

#include <cstdlib>

#include "base/shared.h"

const char* LocalText::In(int lang) const
{
    if (lang < 0 || lang >= LANGUAGE_COUNT)
        return nullptr;
    return text[lang];
}

const char* LocalText::Or(int lang) const
{
    const char* chosen = In(lang);
    return chosen != nullptr ? chosen : text[LANGUAGE_ENGLISH];
}

const char* LocalText::InCurrent() const
{
    return Or(language);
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
            return LANGUAGE_GERMAN;
        if (v.starts_with("fr"))
            return LANGUAGE_FRENCH;
        return LANGUAGE_ENGLISH;
    }
    return LANGUAGE_ENGLISH;
}
