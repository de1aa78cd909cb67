// Texts in the program's three languages and the one helper that shows a
// message box in the current one.
#pragma once

inline constexpr int LANGUAGE_GERMAN = 0;
inline constexpr int LANGUAGE_ENGLISH = 1;
inline constexpr int LANGUAGE_FRENCH = 2;
inline constexpr int LANGUAGE_COUNT = 3;

// One text in German, English and French (index = language).
struct LocalText {
    const char* text[LANGUAGE_COUNT];
    // The version for `language`; nullptr for a language outside 0..2.
    const char* In(int language) const;
};

// A message box's title and message in the three languages.
struct LocalMessage {
    LocalText title;
    LocalText message;
};

// Shows `message` in `language` as a modal message box. A language outside
// 0..2 shows nothing.
void ShowMessage(const LocalMessage& message, int language);
