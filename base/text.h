// Texts a person meets, in the program's three languages. This is the one
// text type of the program: every layer writes its texts as LocalText tables
// and picks the language with In() or InCurrent(); arguments go in with Fill().
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/languages.h"

// One text in German, English and French (index = language).
struct LocalText {
    const char* text[LANGUAGE_COUNT];
    // The version for `lang`; nullptr for a language outside 0..2.
    const char* In(int lang) const;
    // The version for `lang`; English for a language outside 0..2.
    const char* Or(int lang) const;
    // The version for the current language; English when that is none of the three.
    const char* InCurrent() const;
};

// A message box's title and message in the three languages.
struct LocalMessage {
    LocalText title;
    LocalText message;
};

// `pattern` with %1, %2, ... replaced by the arguments in order.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// The language of messages outside a window (the station service, the
// command line): LC_ALL, LC_MESSAGES or LANG (de..., fr..., else English).
int LanguageFromEnvironment();
