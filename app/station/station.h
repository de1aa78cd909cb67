// The station service: `quorel --station`, without a window or a display.
#pragma once

#include "app/common/command_line.h"

// Runs until SIGTERM or SIGINT; returns the exit code (0 after a clean stop,
// 2 for an unusable configuration).
int Run_Station(const quorel::StationOptions& options, int lang);

// `--check`: reads the configuration as a start would, prints every refused
// value and unknown key or group and what the station would do (no secret),
// messages named after `program`; 0 when all is well, 2 otherwise.
int Check_Station(const quorel::StationOptions& options, int lang, const char* program);
