// The feed's texts in the program's three languages: its state for the
// desktop's warning line, its journal lines. The English versions are the
// reasons on the bus (FeedStatus::reason).
#pragma once

#include <string>

#include "lightning/feed.h"

namespace quorel::lightning {

inline constexpr int kEnglish = 1;  // LANGUAGE_ENGLISH

std::string FaultText(const SourceFailure& failure, int lang);
std::string ConnectingText(const std::string& source, int lang);
std::string WaitingText(const std::string& source, int lang);
std::string NoMessageText(int minutes, int lang);
std::string RefusalText(Refusal refusal, int lang);

// "Lightning network: live, 12 flashes in 10 min", "Lightning network lost —
// no message for 10 min", ... for the line under the warning.
std::string FeedLine(const LightningFeed& feed, int lang);
// "lightning network: lost (no message for 10 min)": a change of state for the journal.
std::string StateChangeLine(const LightningFeed& feed, int lang);
// "lightning network: 5 messages dropped: 3 older than 30 min, 2 not JSON".
std::string DropReportLine(const DropReport& report, int lang);
// The feed keeps every flash: no position is known.
std::string NoPositionLine(int lang);
// "lightning network: the adapter's standard error: %1".
std::string AdapterNoteLine(const std::string& note, int lang);
// "lightning network: %1 more lines of the adapter's standard error left out".
std::string NotesLeftOutLine(int count, int lang);

}  // namespace quorel::lightning
