// The languages of publish/'s texts (0 German, 1 English, 2 French); its
// texts are LocalText tables (base/text.h), picked with Or(language).
#pragma once

#include "base/text.h"

namespace quorel::publish {

inline constexpr int kGerman = LANGUAGE_GERMAN;
inline constexpr int kEnglish = LANGUAGE_ENGLISH;
inline constexpr int kFrench = LANGUAGE_FRENCH;

using ::Fill;
using ::LanguageFromEnvironment;

}  // namespace quorel::publish
