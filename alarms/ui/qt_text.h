// The windows' edge: the alarms' texts (std::string, LocalText) as QString.
#pragma once

#include <QString>

#include <string>

#include "base/text.h"

namespace quorel::alarms {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString Q(const LocalText& text, int lang) { return QString::fromUtf8(text.Or(lang)); }

}  // namespace quorel::alarms
