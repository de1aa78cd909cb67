// Texts a person meets, in the program's three languages
// (0 German, 1 English, 2 French; anything else reads as English).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"

namespace quorel::publish {

inline constexpr int kGerman = LANGUAGE_GERMAN;
inline constexpr int kEnglish = LANGUAGE_ENGLISH;
inline constexpr int kFrench = LANGUAGE_FRENCH;

const char* Pick(int language, const char* de, const char* en, const char* fr);

using ::Fill;
using ::LanguageFromEnvironment;

}  // namespace quorel::publish
