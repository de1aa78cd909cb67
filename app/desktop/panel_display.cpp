#include "app/desktop/panel_display.h"

#include <string>

#include "app/desktop/desktop.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/wire.h"
#include "ui/ids.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

constexpr int EVENT_ROW_HEIGHT = 22;

// The buttons that need an open instrument.
const int instrumentButtons[] = {MAIN_NETWORK, MAIN_CLOSE, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG};

void ShowValue(int control, const std::optional<double>& value)
{
    if (value)
        SetCtrlVal(mainPanel, control, *value);
    else
        SetCtrlAttribute(mainPanel, control, ATTR_NO_VALUE, 1);
}

// A value without a number shows "---" instead of a plausible value; the
// control stays usable (the operator can still type a time zone).
void ShowValue(int control, const std::optional<int>& value)
{
    if (value)
        SetCtrlVal(mainPanel, control, *value);
    else
        SetCtrlAttribute(mainPanel, control, ATTR_NO_VALUE, 1);
}

void ShowWithUnit(int control, const std::string& text, const char* unit)
{
    SetCtrlVal(mainPanel, control, (text + unit).c_str());
}

void ShowUnconnected()
{
    SetCtrlVal(mainPanel, MAIN_CONNECTED_LED, 0);
    for (int button : instrumentButtons) SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 1);
    for (int control : {MAIN_DEVICE_ID, MAIN_USB_VOLTAGE, MAIN_TEMPERATURE, MAIN_HUMIDITY})
        SetCtrlVal(mainPanel, control, "");
    for (int control : {MAIN_FIELD_R, MAIN_FIELD_B, MAIN_DISCHARGE}) SetCtrlVal(mainPanel, control, 0.0);
    for (int control : {MAIN_FIELD_R_STATE, MAIN_FIELD_B_STATE, MAIN_DISCHARGE_STATE})
        SetCtrlVal(mainPanel, control, 0);
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, "");
    SetCtrlVal(mainPanel, MAIN_DATE_TIME, "");
    SetCtrlVal(mainPanel, MAIN_TIME_ZONE, 0);
    SetCtrlVal(mainPanel, MAIN_SUMMER_TIME, 0);
    DeleteTableRows(mainPanel, MAIN_EVENT_TABLE, 1, VAL_TO_END);
}

void SetCell(int column, int row, const std::string& text)
{
    SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, MakePoint(column, row), ATTR_CTRL_VAL, text.c_str());
}

}  // namespace

void PanelDisplay::onConnected(const quorel::Identity& identity)
{
    SetCtrlVal(mainPanel, MAIN_CONNECTED_LED, 1);
    for (int button : instrumentButtons) SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
    SetCtrlVal(mainPanel, MAIN_DEVICE_ID, identity.id.c_str());
}

void PanelDisplay::onReading(const quorel::Reading& reading)
{
    if (reading.climateRead) {
        ShowWithUnit(MAIN_USB_VOLTAGE, reading.usbVoltageText, " V");
        ShowWithUnit(MAIN_TEMPERATURE, reading.temperatureText, " \xC2\xB0" "C");
        ShowWithUnit(MAIN_HUMIDITY, reading.humidityText, " %");
    }
    if (reading.clockRead) SetCtrlVal(mainPanel, MAIN_DATE_TIME, reading.instrumentClock.c_str());
    ShowValue(MAIN_FIELD_R, reading.negativeField.value);
    ShowValue(MAIN_FIELD_R_STATE, reading.negativeField.state);
    ShowValue(MAIN_FIELD_B, reading.positiveField.value);
    ShowValue(MAIN_FIELD_B_STATE, reading.positiveField.state);
    ShowValue(MAIN_DISCHARGE, reading.discharge.value);
    ShowValue(MAIN_DISCHARGE_STATE, reading.discharge.state);
}

void PanelDisplay::onSettings(const quorel::DeviceSettings& settings)
{
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, settings.name.c_str());
    ShowValue(MAIN_TIME_ZONE, settings.timeZone);
    SetCtrlVal(mainPanel, MAIN_SUMMER_TIME, settings.summerTime ? 1 : 0);
}

// Reading the whole ring blocks the window for seconds; the wait cursor
// says why.
void PanelDisplay::onEventLogStarted()
{
    SetWaitCursor(1);
    DeleteTableRows(mainPanel, MAIN_EVENT_TABLE, 1, VAL_TO_END);
}

void PanelDisplay::onEventRecord(const quorel::EventRecord& record)
{
    const int row = record.row;
    InsertTableRows(mainPanel, MAIN_EVENT_TABLE, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    SetTableRowAttribute(mainPanel, MAIN_EVENT_TABLE, row, ATTR_ROW_HEIGHT, EVENT_ROW_HEIGHT);
    SetCell(1, row, record.timeStamp);
    const std::string* numbers[] = {&record.negativeField, &record.positiveField, &record.discharge};
    int column = 2;
    for (const std::string* number : numbers) {
        SetCell(column, row, wire::SuppressLeadingZeros(*number));
        // A number that is not readable keeps the column's colour.
        if (wire::ParseInt(*number) == 0)
            SetTableCellAttribute(mainPanel, MAIN_EVENT_TABLE, MakePoint(column, row), ATTR_TEXT_BGCOLOR,
                                  ZERO_CELL_COLOUR);
        ++column;
    }
    SetCell(5, row, record.temperature);
    SetCell(6, row, record.humidity);
}

void PanelDisplay::onEventLogFinished() { SetWaitCursor(0); }

void PanelDisplay::onClosed(const quorel::HostTime&) { ShowUnconnected(); }

void PanelDisplay::onLinkLost(const quorel::LinkLoss&) { ShowUnconnected(); }

void ApplicationLinkObserver::Report(const LocalMessage& message) { ShowMessage(message, language); }

void ApplicationLinkObserver::Waiting() { desktop_.passWhileWaiting(); }
