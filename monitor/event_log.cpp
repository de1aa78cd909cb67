// The instrument's event log: a ring of 240 records, shown newest first in
// the results table.
#include <cstring>

#include "app/state.h"
#include "device/commands.h"
#include "monitor/monitor.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

namespace {

constexpr int RING_SIZE = 240;
constexpr int ROW_HEIGHT = 22;

// Record layout: fixed columns, each field ended by a separator that is
// turned into a string end.
constexpr int SEPARATORS[] = {19, 23, 27, 31, 36};
constexpr int TIME_STAMP_AT = 0;
constexpr int NUMBER_AT[] = {20, 24, 28};  // table columns 2, 3, 4
constexpr int VALUE_AT = 32;               // table column 5
constexpr int HUMIDITY_AT = 37;            // table column 6, to the end

// A record is worked on in a copy of this size, padded with string ends:
// the fields of a record shorter than the layout come out empty instead of
// reading past its end (or into what an earlier reply left behind). Longer
// records keep their first RECORD_SIZE - 1 characters.
constexpr int RECORD_SIZE = 128;

// Reading the whole ring blocks the window for seconds; the wait cursor
// says why. It is reset on every way out of the read.
class WaitCursor {
public:
    WaitCursor() { SetWaitCursor(1); }
    ~WaitCursor() { SetWaitCursor(0); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Leading zeros of a three-digit number become blanks; the last digit
// stays, so zero shows as "  0".
void SuppressZeros(char* number)
{
    if (number[0] != '0') return;
    number[0] = ' ';
    if (number[1] == '0') number[1] = ' ';
}

void AppendRecord(int row, char* record)
{
    InsertTableRows(mainPanel, MAIN_EVENT_TABLE, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    SetTableRowAttribute(mainPanel, MAIN_EVENT_TABLE, row, ATTR_ROW_HEIGHT, ROW_HEIGHT);

    SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, MakePoint(1, row), ATTR_CTRL_VAL,
                          record + TIME_STAMP_AT);
    int column = 2;
    for (int offset : NUMBER_AT) {
        char* number = record + offset;
        SuppressZeros(number);
        Point cell = MakePoint(column, row);
        SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, cell, ATTR_CTRL_VAL, number);
        // A number that is not readable keeps the column's colour.
        int value = 0;
        if (ParseInstrumentInt(number, &value) && value == 0)
            SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, cell, ATTR_TEXT_BGCOLOR, ZERO_CELL_COLOUR);
        ++column;
    }
    SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, MakePoint(5, row), ATTR_CTRL_VAL, record + VALUE_AT);
    SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, MakePoint(6, row), ATTR_CTRL_VAL, record + HUMIDITY_AT);
}

}  // namespace

void Load_Event_Log()
{
    WaitCursor busy;

    if (!Exchange(cmd::PNT)) return;
    // The pointer is the slot after the newest record. One that names no
    // slot of the ring (no digits, or outside 0..239) is taken as 0: the
    // ring is then read from 239 down to 0, every slot at most once.
    int pointer = 0;
    if (!ParseInstrumentInt(replyBuffer, &pointer) || pointer < 0 || pointer >= RING_SIZE) pointer = 0;

    DeleteTableRows(mainPanel, MAIN_EVENT_TABLE, 1, VAL_TO_END);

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

        char record[RECORD_SIZE] = {};
        std::memcpy(record, replyBuffer, strnlen(replyBuffer, RECORD_SIZE - 1));
        for (int separator : SEPARATORS) record[separator] = '\0';
        if (record[0] == '#') return;

        rows += 1;
        AppendRecord(rows, record);
    } while (index != pointer);
}

int Read_Event_Log(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    readEventLog = true;
    return 0;
}

int Reset_Event_Log(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    // Read again even when the reset failed: the next connection then shows
    // what the instrument holds.
    Exchange(cmd::RST);
    readEventLog = true;
    return 0;
}
