// The station service: `quorel --station`, without a window or a display.
#pragma once

#include "app/common/command_line.h"

// Runs until SIGTERM or SIGINT; returns the exit code (0 after a clean stop,
// 2 for an unusable configuration).
int Run_Station(const quorel::StationOptions& options, int lang);
