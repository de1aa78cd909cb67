// What every layer of the program shares: the language of its texts and the
// names in the per-user settings store.
#pragma once

#include "base/languages.h"

// The language every text is shown in (0 German, 1 English, 2 French). One
// thread reads and writes it.
inline int language = LANGUAGE_ENGLISH;

// ---- settings store (ui/system.h) ----
inline constexpr const char* SETTINGS_KEY = "Software\\Kelmo\\Quorel";
inline constexpr const char* LANGUAGE_VALUE = "Language";
inline constexpr const char* DEFAULT_WEB_PIN_VALUE = "defaultWebPin";
inline constexpr const char* DEFAULT_WEB_PIN = "7351";  // written to the store when absent
