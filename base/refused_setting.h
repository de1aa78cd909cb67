// A value of the settings file that was refused and replaced by its default,
// or a key or group the program does not know (ignored, see
// known_settings.h), worded the same way for every group: on standard error
// (the journal for the station service) and in the group's settings dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RefusedSetting {
    std::string group;        // "Alarms", "History", "Mqtt", ...
    std::string key;          // "positiveField/setpoint"
    std::string value;        // the stored text as found (bounded)
    std::string defaultUsed;  // the default taken instead, as the file would write it
    // Why, worded in the language it is shown in (the language may change
    // after the file was read); may be empty.
    std::function<std::string(int lang)> reason;
    // An unknown key (`key` set) or group (`key` empty): ignored, neither
    // value nor default apply.
    bool unknown = false;
    std::string resembles;  // the known key or group it most resembles ("[Alarms] station/stuckMinutes")
};

// `[Alarms] positiveField/setpoint = "abc": value refused (not a valid
// number), default 2.00 used.` in `lang`; for an unknown key `[Alarms]
// stuckMinutes: unknown key, ignored (did you mean [Alarms]
// station/stuckMinutes?).`, for a group `[Warnung]: unknown group, ignored
// (did you mean [Warning]?).` Control characters show as '?': the line is
// one line whatever the file held.
std::string RefusedText(const RefusedSetting& refused, int lang);
std::vector<std::string> RefusedTexts(const std::vector<RefusedSetting>& refused, int lang);
// Each line on standard error, behind "<program>: ".
void ReportRefused(const std::vector<RefusedSetting>& refused, int lang, const char* program = "quorel");
