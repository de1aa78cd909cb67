// The main window's one verdict at a glance: the most serious of the
// instrument's alarms, its lightning warning and the site's alarms, with
// the lines that explain it. Pure: the caller hands in what each source
// says (the site's alarms already in words, as the console words them).
#pragma once

#include <string>
#include <vector>

#include "alarms/alarm_engine.h"
#include "alarms/warning_engine.h"

namespace quorel::alarms {

// Ordered: a higher level is more serious. NoReadings: nothing raised, but
// the lightning warning cannot see, so "clear" would be a guess.
enum class VerdictLevel { Clear, NoReadings, Watch, Warning };

// Where the verdict comes from.
enum class VerdictSource { None, Lightning, Instrument, Site };

// One of the site's active alarms: the site warning (a Warning) or a
// station's alarm (a Watch), in the console's words.
struct SiteAlarmLine {
    bool siteWarning = false;
    std::string name;  // its kind: "Site warning", "Station alarm"
    std::string text;  // "Site warning: 3 stations with …", "Station alarm north: station offline"
};

struct VerdictSources {
    std::vector<AlarmKind> alarms;        // the instrument's active alarms
    std::vector<std::string> alarmLines;  // one line each: since, peak, acknowledged
    WarningState warning;                 // the lightning warning
    std::vector<SiteAlarmLine> site;      // the site's active alarms
};

struct Verdict {
    VerdictLevel level = VerdictLevel::Clear;
    VerdictSource source = VerdictSource::None;
    std::string symbol;    // "✓", "○", "⚠", "⚡": with the words, never colour alone
    std::string headline;  // "Warning: lightning warning (near flashes)"
    std::vector<std::string> details;  // what explains the headline, one line each
    // Before the program's name in the window title ("Site warning"); empty
    // while nothing is raised.
    std::string title;
};

// "Clear", "No readings", "Watch", "Warning".
std::string VerdictLevelName(VerdictLevel level, int lang);
// The instrument's alarms and their lines as `engine` has them now.
void AddInstrumentAlarms(const AlarmEngine& engine, int lang, VerdictSources& sources);
// The most serious source decides; of equals the lightning warning comes
// first, then the instrument's alarms, then the site's.
Verdict MainVerdict(const VerdictSources& sources, int lang);

}  // namespace quorel::alarms
