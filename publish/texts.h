// Texts a person meets, in the program's three languages
// (0 German, 1 English, 2 French; anything else reads as English).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// From base/text.h, declared here without the base's global `language`,
// which this layer's functions take as a parameter.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);
int LanguageFromEnvironment();

namespace quorel::publish {

inline constexpr int kGerman = 0;
inline constexpr int kEnglish = 1;
inline constexpr int kFrench = 2;

const char* Pick(int language, const char* de, const char* en, const char* fr);

using ::Fill;
using ::LanguageFromEnvironment;

}  // namespace quorel::publish
