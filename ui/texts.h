// Texts in the program's three languages and the one helper that shows a
// message box in the current one.
#pragma once

#include "base/shared.h"  // the current language, which the panels follow
#include "base/text.h"

// What a screen reader hears as the description of a control.
extern const LocalText NO_READING_DESCRIPTION;    // a numeric control showing "---"
extern const LocalText OUT_OF_RANGE_DESCRIPTION;  // a numeric control showing a value outside its range
extern const LocalText LED_ON_DESCRIPTION;
extern const LocalText LED_OFF_DESCRIPTION;

// Shows `message` in `lang` as a modal message box. A language outside
// 0..2 shows nothing.
void ShowMessage(const LocalMessage& message, int lang);
