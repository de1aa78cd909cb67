// The names people read for the alarm kinds, by the key the kinds are
// published and stored under: the alarm engine's texts and the site
// console's rows (which only see the keys a station sent) say the same.
#pragma once

#include <string_view>

#include "base/text.h"

// "High field (negative)" for "negativeField"; nullptr for a key that is not
// an alarm kind.
const LocalText* AlarmKindName(std::string_view key);

// The lightning warning's levels as people read them, one casing in every
// language: 0 "Clear", 1 "Watch", 2 "Warning" (outside 0..2 the nearest).
const LocalText& WarningLevelText(int level);
