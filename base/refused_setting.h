// A value of the settings file that was refused and replaced by its default,
// worded the same way for every group: on standard error (the journal for
// the station service) and in the group's settings dialog.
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
};

// `[Alarms] positiveField/setpoint = "abc": value refused (not a valid
// number), default 2.00 used.` in `lang`. Control characters of the value
// show as '?': the line is one line whatever the file held.
std::string RefusedText(const RefusedSetting& refused, int lang);
std::vector<std::string> RefusedTexts(const std::vector<RefusedSetting>& refused, int lang);
// Each line on standard error, behind "quorel: ".
void ReportRefused(const std::vector<RefusedSetting>& refused, int lang);
