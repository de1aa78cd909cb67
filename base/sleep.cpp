#include "base/sleep.h"

#include <chrono>
#include <thread>

namespace {

std::function<void(int)>& SleepHook()
{
    static auto* hook = new std::function<void(int)>;
    return *hook;
}

}  // namespace

void Sleep(int ms)
{
    if (SleepHook()) {
        SleepHook()(ms);
        return;
    }
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetSleepHook(std::function<void(int ms)> hook) { SleepHook() = std::move(hook); }
