// The program's main loop, one for the desktop program and the station
// service: the poll step, the pending events, the features' pass, a pause.
// No window here: the station service runs it without a display.
#pragma once

#include <functional>

// The pause at the end of every pass of the main loop.
inline constexpr int LOOP_PAUSE_MS = 25;

struct MainLoop {
    std::function<void()> beforeStep;  // may be empty: the station reopens a lost instrument here
    std::function<void()> events;      // the pending window or timer events
    std::function<void()> pass;        // the features' time-driven work and what shows it
};

// One pass.
void Run_Main_Loop_Pass(const MainLoop& loop);
// Passes while `keepRunning` says so.
void Run_Main_Loop(const MainLoop& loop, const std::function<bool()>& keepRunning);
