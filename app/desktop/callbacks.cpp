// The shell's callbacks: panels' close boxes, the dialogs' buttons (which only
// record a request for their dialog's loop), connect/close and the menu.
#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/commands.h"
#include "device/port.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

const char aboutText[] =
    "Quorel\n"
    "Version 1.20.02.22\n"
    "\n"
    "Configures and watches an electric-field monitor\n"
    "attached by USB: live readings, device settings,\n"
    "event log and WLAN configuration.";

void ShowRefusal(int why)
{
    if (const LocalMessage* message = RefusalMessage(static_cast<BuildResult>(why))) ShowMessage(*message, language);
}

void Choose_Language(const char* stored, int chosen)
{
    RegWriteString(REGKEY_HKCU, SETTINGS_KEY, LANGUAGE_VALUE, stored);
    language = chosen;
    Apply_Language();  // the features follow in their next pass
}

}  // namespace

int Main_Panel(int, int event, void*, int, int)
{
    if (event == EVENT_CLOSE) running = false;
    return 0;
}

int Devi_Panel(int, int event, void*, int, int)
{
    if (event == EVENT_CLOSE) deviceRequest = DEVICE_CANCEL;
    return 0;
}

int Netw_Panel(int, int event, void*, int, int)
{
    if (event == EVENT_CLOSE) networkRequest = NETWORK_CLOSE;
    return 0;
}

int Buttons(int panel, int control, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    if (panel == devicePanel) {
        switch (control) {
        case DEVICE_SELECT:
        case DEVICE_LIST: deviceRequest = DEVICE_SELECT; break;
        case DEVICE_CANCEL: deviceRequest = DEVICE_CANCEL; break;
        default: break;
        }
    } else if (panel == networkPanel) {
        switch (control) {
        case NETWORK_CLOSE:
        case NETWORK_UPDATE:
        case NETWORK_SAVE_NTP:
        case NETWORK_CHANGE_PIN:
        case NETWORK_OPEN_WEB:
        case NETWORK_STATIC_IP: networkRequest = control; break;
        default: break;
        }
    }
    return 0;
}

int Hardware(int, int control, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    if (control == MAIN_CONNECT) Connect_Device();
    if (control == MAIN_CLOSE) Close_Device();
    return 0;
}

void Menu_Select(int, int menuItem, void*, int)
{
    switch (menuItem) {
    case MENU_ABOUT:
    {
        char title[256] = {};
        GetMenuBarAttribute(menuBar, MENU_ABOUT, ATTR_ITEM_NAME, title, sizeof title);
        MessagePopup(title, aboutText);
        break;
    }
    case MENU_QUIT: running = false; break;
    case MENU_ENGLISH: Choose_Language("EN", LANGUAGE_ENGLISH); break;
    case MENU_FRENCH: Choose_Language("FR", LANGUAGE_FRENCH); break;
    case MENU_GERMAN: Choose_Language("DE", LANGUAGE_GERMAN); break;
    default: break;
    }
}

int Change_Device_Name(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    // A failed read must not send whatever an earlier read left here.
    char name[1024] = {};
    GetCtrlVal(mainPanel, MAIN_DEVICE_NAME, name, sizeof name);
    int refusal = 0;
    if (!Write_Device_Name(name, &refusal)) ShowRefusal(refusal);
    return 0;
}

int Change_Time_Zone(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    // A control that shows no reading holds nothing the operator chose.
    int zone = 0;
    if (GetCtrlVal(mainPanel, MAIN_TIME_ZONE, &zone) == 0)
        Write_Time_Zone(zone);
    else
        refreshSettings = true;
    return 0;
}

int Change_DST(int, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    if (GetCtrlVal(mainPanel, MAIN_SUMMER_TIME, &on) == 0)
        Write_Summer_Time(on);
    else
        refreshSettings = true;
    return 0;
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
    Reset_Event_Log_On_Instrument();
    return 0;
}

void Register_Callbacks()
{
    RegisterPanelCallback("Main_Panel", Main_Panel);
    RegisterPanelCallback("Devi_Panel", Devi_Panel);
    RegisterPanelCallback("Netw_Panel", Netw_Panel);
    RegisterCtrlCallback("Buttons", Buttons);
    RegisterCtrlCallback("Hardware", Hardware);
    RegisterCtrlCallback("Network", Network);
    RegisterCtrlCallback("Change_Device_Name", Change_Device_Name);
    RegisterCtrlCallback("Change_Time_Zone", Change_Time_Zone);
    RegisterCtrlCallback("Change_DST", Change_DST);
    RegisterCtrlCallback("Read_Event_Log", Read_Event_Log);
    RegisterCtrlCallback("Reset_Event_Log", Reset_Event_Log);
    RegisterMenuCallback("Menu_Select", Menu_Select);
}
