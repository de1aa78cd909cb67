// The instrument's own settings: name, time zone and automatic summer time.
//
// A change is written at once; showing it waits for the next poll step,
// which reads all three back, so the panel shows what the instrument stored
// rather than what was typed.
#include "app/state.h"
#include "device/commands.h"
#include "monitor/monitor.h"
#include "monitor/readings.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

namespace {

// An empty name is never sent: the instrument gets this placeholder.
constexpr const char* EMPTY_NAME = "NO NAME";

void SendIntegerSetting(const CommandSpec& entry, int control)
{
    // A control that shows no reading holds nothing the operator chose.
    int value = 0;
    if (GetCtrlVal(mainPanel, control, &value) != 0) return;
    Command command;
    if (MakeCommand(command, entry, value) == BuildResult::Ok) Exchange(entry, command);
}

}  // namespace

int Change_Device_Name(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;

    // A failed read must not send whatever the last reply left here.
    replyBuffer[0] = '\0';
    GetCtrlVal(mainPanel, MAIN_DEVICE_NAME, replyBuffer, sizeof replyBuffer);
    const char* name = replyBuffer[0] == '\0' ? EMPTY_NAME : replyBuffer;

    // A name with a control character would end the command early and let
    // the rest run as a command of its own; one too long for the command
    // buffer cannot go out whole. Both are refused, nothing is sent.
    Command command;
    BuildResult built = MakeCommand(command, cmd::WDN, name);
    if (built == BuildResult::Ok)
        Exchange(cmd::WDN, command);
    else
        ShowRefusedArgument(built);

    refreshSettings = true;
    return 0;
}

int Change_Time_Zone(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    SendIntegerSetting(cmd::WTZ, MAIN_TIME_ZONE);
    refreshSettings = true;
    return 0;
}

int Change_DST(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    SendIntegerSetting(cmd::WDST, MAIN_SUMMER_TIME);
    refreshSettings = true;
    return 0;
}

void Read_Back_Settings()
{
    if (!Exchange(cmd::RDN)) return;
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, replyBuffer);

    // An unreadable time zone shows "---" (see Show_No_Reading); the
    // operator can still enter one.
    if (!Exchange(cmd::RTZ)) return;
    int zone = 0;
    if (ParseInstrumentInt(replyBuffer, &zone))
        Show_Reading(MAIN_TIME_ZONE, zone);
    else
        Show_No_Reading(MAIN_TIME_ZONE);

    // Only "0" means off; anything else, nothing included, means on.
    if (!Exchange(cmd::RDST)) return;
    SetCtrlVal(mainPanel, MAIN_SUMMER_TIME, replyBuffer[0] == '0' ? 0 : 1);
}
