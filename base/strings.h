// Small helpers over text from outside.
#pragma once

#include <string>
#include <string_view>

// Without leading blanks and tabs, and trailing blanks, tabs and '\r'.
std::string_view Trim(std::string_view s);
// ASCII letters lowered; other bytes kept.
std::string Lower(std::string_view s);
// True when the text holds a control character (below 0x20, or 0x7f).
bool HasControl(std::string_view text);
// A value from outside as shown in a message: control characters as '?',
// cut to 80 bytes with "..." after.
std::string Shown(std::string_view s);
