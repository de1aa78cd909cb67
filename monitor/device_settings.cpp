// The instrument's own settings: name, time zone and automatic summer time.
//
// A change is written at once; showing it waits for the next poll step,
// which reads all three back, so the panel shows what the instrument stored
// rather than what was typed.
#include "device/commands.h"
#include "device/link.h"
#include "device/wire.h"
#include "monitor/monitor.h"
#include "readings/readings.h"

namespace {

// An empty name is never sent: the instrument gets this placeholder.
constexpr const char* EMPTY_NAME = "NO NAME";

void SendIntegerSetting(const CommandSpec& entry, int value)
{
    Command command;
    if (MakeCommand(command, entry, value) == BuildResult::Ok) Exchange(entry, command);
    refreshSettings = true;
}

}  // namespace

bool Write_Device_Name(const char* name, int* refusal)
{
    // A name with a control character would end the command early and let
    // the rest run as a command of its own; one too long for the command
    // buffer cannot go out whole. Both are refused, nothing is sent.
    Command command;
    const BuildResult built = MakeCommand(command, cmd::WDN, name[0] == '\0' ? EMPTY_NAME : name);
    refreshSettings = true;
    if (built != BuildResult::Ok) {
        if (refusal != nullptr) *refusal = static_cast<int>(built);
        return false;
    }
    Exchange(cmd::WDN, command);
    return true;
}

void Write_Time_Zone(int zone) { SendIntegerSetting(cmd::WTZ, zone); }

void Write_Summer_Time(int on) { SendIntegerSetting(cmd::WDST, on); }

void Read_Back_Settings()
{
    quorel::DeviceSettings settings;
    if (!Exchange(cmd::RDN)) return;
    settings.name = replyBuffer;

    // A time zone without a number stays absent ("no reading").
    if (!Exchange(cmd::RTZ)) return;
    settings.timeZone = wire::ParseInt(replyBuffer);

    // Only "0" means off; anything else, nothing included, means on.
    if (!Exchange(cmd::RDST)) return;
    settings.summerTime = replyBuffer[0] != '0';
    settings.time = quorel::NowHostTime();
    Readings_Stream().settings(settings);
}
