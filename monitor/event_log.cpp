// The instrument's event log: a ring of 240 records, walked from the newest
// down; each record goes to the subscribers as it is read.
#include "device/commands.h"
#include "device/link.h"
#include "device/wire.h"
#include "monitor/monitor.h"
#include "readings/readings.h"

namespace {

constexpr int RING_SIZE = 240;

// Every walk that started is announced as finished, on every way out, so a
// subscriber that shows a wait cursor always takes it back.
class Walk {
public:
    Walk() { Readings_Stream().eventLogStarted(); }
    ~Walk() { Readings_Stream().eventLogFinished(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
};

}  // namespace

void Load_Event_Log()
{
    if (!Exchange(cmd::PNT)) return;
    // The pointer is the slot after the newest record. One that names no
    // slot of the ring (no digits, or outside 0..239) is taken as 0: the
    // ring is then read from 239 down to 0, every slot at most once.
    int pointer = wire::ParseInt(replyBuffer).value_or(0);
    if (pointer < 0 || pointer >= RING_SIZE) pointer = 0;

    Walk walk;
    // From the newest record downward, wrapping from 0 to 239, up to and
    // including the pointer's own slot (the oldest of a full ring). An empty
    // slot ("#") ends the log.
    int rows = 0;
    int index = pointer;
    do {
        index -= 1;
        if (index < 0) index = RING_SIZE - 1;

        Command command;
        if (MakeCommand(command, cmd::REL, index) != BuildResult::Ok) return;
        if (!Exchange(cmd::REL, command)) return;

        const wire::EventRecordFields fields = wire::ParseEventRecord(replyBuffer);
        if (fields.empty) return;

        quorel::EventRecord record;
        record.slot = index;
        record.row = ++rows;
        record.timeStamp = fields.timeStamp;
        record.negativeField = fields.numbers[0];
        record.positiveField = fields.numbers[1];
        record.discharge = fields.numbers[2];
        record.temperature = fields.value;
        record.humidity = fields.humidity;
        Readings_Stream().eventRecord(record);
    } while (index != pointer);
}

void Reset_Event_Log_On_Instrument()
{
    // Read again even when the reset failed: the next connection then shows
    // what the instrument holds.
    Exchange(cmd::RST);
    readEventLog = true;
}
