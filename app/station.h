// The station service: `quorel --station`, without a window or a display.
#pragma once

#include "publish/config.h"

// Runs until SIGTERM or SIGINT; returns the exit code (0 after a clean stop,
// 2 for an unusable configuration).
int Run_Station(const quorel::publish::StationOptions& options, int lang);
