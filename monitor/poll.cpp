// The poll step: one pass over the instrument's live readings, run by the
// main loop between two event passes.
//
// Every reading is one exchange; when an exchange closes the link, the step
// ends at once and leaves the panel in the unconnected look that closing
// gave it.
#include <cstdio>

#include "app/state.h"
#include "device/commands.h"
#include "monitor/monitor.h"
#include "monitor/readings.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

namespace {

// The counter runs 80, 79, ..., 1 and starts again; the slow readings come
// when it stands on a multiple of 20, the clock on a multiple of 5.
constexpr int TICK_PERIOD = 80;
constexpr int SLOW_READING_EVERY = 20;
constexpr int CLOCK_READING_EVERY = 5;

// Field readings above this show as the instrument's full scale.
constexpr int FIELD_LIMIT = 395;
constexpr int FIELD_FULL_SCALE = 399;

// A payload with its unit: the unit always fits, the payload is cut to a
// length no sane reading reaches.
constexpr int MAX_SHOWN_PAYLOAD = 64;

// Reads a text payload and shows it with its unit. `unit` starts with the
// blank that separates it from the payload.
bool ReadWithUnit(const CommandSpec& entry, int control, const char* unit)
{
    if (!Exchange(entry)) return false;
    char text[MAX_SHOWN_PAYLOAD + 16];
    std::snprintf(text, sizeof text, "%.*s%s", MAX_SHOWN_PAYLOAD, replyBuffer, unit);
    SetCtrlVal(mainPanel, control, text);
    return true;
}

bool ReadFieldValue(const CommandSpec& entry, int control)
{
    if (!Exchange(entry)) return false;
    int n = 0;
    if (ParseInstrumentInt(replyBuffer, &n)) {
        if (n > FIELD_LIMIT) n = FIELD_FULL_SCALE;
        Show_Reading(control, n / fieldDivisor);
    } else {
        Show_No_Reading(control);
    }
    return true;
}

bool ReadDischargeValue()
{
    if (!Exchange(cmd::YV)) return false;
    int n = 0;
    if (ParseInstrumentInt(replyBuffer, &n))
        Show_Reading(MAIN_DISCHARGE, n / dischargeDivisor);
    else
        Show_No_Reading(MAIN_DISCHARGE);
    return true;
}

bool ReadState(const CommandSpec& entry, int control)
{
    if (!Exchange(entry)) return false;
    int state = 0;
    if (ParseInstrumentInt(replyBuffer, &state))
        Show_Reading(control, state);
    else
        Show_No_Reading(control);
    return true;
}

}  // namespace

void Show_Reading(int control, double value) { SetCtrlVal(mainPanel, control, value); }

void Show_Reading(int control, int value) { SetCtrlVal(mainPanel, control, value); }

void Show_No_Reading(int control) { SetCtrlAttribute(mainPanel, control, ATTR_NO_VALUE, 1); }

void Poll_Device()
{
    if (ftHandle == nullptr) return;

    tickCounter -= 1;
    if (tickCounter < 1) tickCounter = TICK_PERIOD;

    if (refreshSettings) {
        refreshSettings = false;
        Read_Back_Settings();
        if (ftHandle == nullptr) return;
    }

    if (tickCounter % SLOW_READING_EVERY == 0) {
        if (!ReadWithUnit(cmd::USB, MAIN_USB_VOLTAGE, " V")) return;
        if (!ReadWithUnit(cmd::TM, MAIN_TEMPERATURE, " \xC2\xB0" "C")) return;
        if (!ReadWithUnit(cmd::RH, MAIN_HUMIDITY, " %")) return;
    }

    if (tickCounter % CLOCK_READING_EVERY == 0) {
        if (!Exchange(cmd::TIME)) return;
        SetCtrlVal(mainPanel, MAIN_DATE_TIME, replyBuffer);
    }

    if (!ReadFieldValue(cmd::RV, MAIN_FIELD_R)) return;
    if (!ReadState(cmd::RS, MAIN_FIELD_R_STATE)) return;
    if (!ReadFieldValue(cmd::BV, MAIN_FIELD_B)) return;
    if (!ReadState(cmd::BS, MAIN_FIELD_B_STATE)) return;
    if (!ReadDischargeValue()) return;
    if (!ReadState(cmd::YS, MAIN_DISCHARGE_STATE)) return;

    if (readEventLog) {
        readEventLog = false;
        Load_Event_Log();
    }
}
