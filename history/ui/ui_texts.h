// The history windows' texts as Qt strings.
#pragma once

#include "base/text.h"

#include <QString>

namespace quorel::history {

inline QString Tr(const LocalText& text, int lang) { return QString::fromUtf8(text.Or(lang)); }

}  // namespace quorel::history
