// Texts in the program's three languages and the one helper that shows a
// message box in the current one.
#pragma once

#include "base/shared.h"

// One text in German, English and French (index = language).
struct LocalText {
    const char* text[LANGUAGE_COUNT];
    // The version for `lang`; nullptr for a language outside 0..2.
    const char* In(int lang) const;
};

// A message box's title and message in the three languages.
struct LocalMessage {
    LocalText title;
    LocalText message;
};

// Shows `message` in `lang` as a modal message box. A language outside
// 0..2 shows nothing.
void ShowMessage(const LocalMessage& message, int lang);
