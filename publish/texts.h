// Texts a person meets, in the program's three languages
// (0 German, 1 English, 2 French; anything else reads as English).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorel::publish {

inline constexpr int kGerman = 0;
inline constexpr int kEnglish = 1;
inline constexpr int kFrench = 2;

const char* Pick(int language, const char* de, const char* en, const char* fr);

// Replaces %1, %2, ... in `pattern` by the arguments in order.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// The language of the station service's messages, from LC_ALL, LC_MESSAGES
// or LANG (de..., fr..., else English).
int LanguageFromEnvironment();

}  // namespace quorel::publish
