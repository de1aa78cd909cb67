// The history windows' texts as Qt strings.
#pragma once

#include "history/texts.h"

#include <QString>

namespace quorel::history {

inline QString Tr(const Text3& text, int language) { return QString::fromUtf8(text.In(language)); }

}  // namespace quorel::history
