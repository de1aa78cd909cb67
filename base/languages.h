// The program's three languages: the index of a text's version in each of
// them. Includes nothing of the program.
#pragma once

inline constexpr int LANGUAGE_GERMAN = 0;
inline constexpr int LANGUAGE_ENGLISH = 1;
inline constexpr int LANGUAGE_FRENCH = 2;
inline constexpr int LANGUAGE_COUNT = 3;
