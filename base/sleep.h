// A sleep every layer may use, with a hook so that tests run the program on
// a virtual clock instead of real time. Includes nothing of the program.
#pragma once

#include <functional>

// Blocks for ms milliseconds (no events are processed). With a hook set, the
// hook is called instead.
void Sleep(int ms);
void SetSleepHook(std::function<void(int ms)> hook);
