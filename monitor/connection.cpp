// The greeting of a new link: purge, identity, and the instrument's clock
// set from the PC's local time.
#include <ctime>

#include "device/commands.h"
#include "device/link.h"
#include "device/port.h"
#include "monitor/monitor.h"
#include "readings/readings.h"

namespace {

std::tm SystemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::function<std::tm()>& LocalTimeSource()
{
    static std::function<std::tm()> source = SystemLocalTime;
    return source;
}

// Sends one command without payload; false once the link has closed.
bool SendSetting(const CommandSpec& entry, int value)
{
    Command command;
    if (MakeCommand(command, entry, value) != BuildResult::Ok) return Link_Is_Open();
    return Exchange(entry, command);
}

}  // namespace

void SetLocalTimeSource(std::function<std::tm()> source)
{
    LocalTimeSource() = source ? std::move(source) : std::function<std::tm()>(SystemLocalTime);
}

void Greet_Instrument(const std::string& portDescription)
{
    if (!Link_Is_Open()) return;
    Purge_Device();

    if (!Exchange(cmd::ID)) return;
    quorel::Identity identity;
    identity.time = quorel::NowHostTime();
    identity.id = replyBuffer;
    identity.port = portDescription;
    Readings_Stream().connected(identity);

    const std::tm now = LocalTimeSource()();
    const struct {
        const CommandSpec& entry;
        int value;
    } clock[] = {
        {cmd::TSS, now.tm_sec}, {cmd::TSM, now.tm_min}, {cmd::TSH, now.tm_hour}, {cmd::TSD, now.tm_mday},
        {cmd::TSO, now.tm_mon}, {cmd::TSY, now.tm_year + 1900}, {cmd::TSW, now.tm_wday},
    };
    for (const auto& setting : clock) {
        if (!SendSetting(setting.entry, setting.value)) return;
    }
}
