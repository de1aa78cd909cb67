#include "app/common/main_loop.h"

#include "monitor/monitor.h"
#include "base/sleep.h"

void Run_Main_Loop_Pass(const MainLoop& loop)
{
    if (loop.beforeStep) loop.beforeStep();
    Poll_Device();
    if (loop.events) loop.events();
    if (loop.pass) loop.pass();
    Sleep(LOOP_PAUSE_MS);
}

void Run_Main_Loop(const MainLoop& loop, const std::function<bool()>& keepRunning)
{
    while (keepRunning()) Run_Main_Loop_Pass(loop);
}
