// Texts of the history feature in the program's three languages
// (0 German, 1 English, 2 French).
#pragma once

#include <string>

namespace quorel::history {

struct Text3 {
    const char* de;
    const char* en;
    const char* fr;
    // The version for `language`; English for a language outside 0..2.
    const char* In(int language) const { return language == 0 ? de : language == 2 ? fr : en; }
};

// `text` with every "%1" replaced by `arg`.
std::string Arg(const char* text, const std::string& arg);

}  // namespace quorel::history
