// Start-up, the main loop and the stop.
#include <cstdio>

#include "app/desktop/desktop.h"
#include "app/common/main_loop.h"
#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "device/port.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

const char panelFile[] = "Quorel.uir";

int LoadOrReport(int resourceId)
{
    const int panel = LoadPanel(0, panelFile, resourceId);
    if (panel < 0) {
        std::fprintf(stderr, "quorel: cannot load panel %d from %s/%s (error %d)\n", resourceId, DataDirectory(),
                     panelFile, panel);
    }
    return panel;
}

void PrepareLed(int panel, int control)
{
    SetCtrlVal(panel, control, 0);
    SetCtrlAttribute(panel, control, ATTR_OFF_COLOR, LED_OFF_COLOUR);
    SetCtrlAttribute(panel, control, ATTR_ON_COLOR, LED_ON_COLOUR);
}

}  // namespace

bool Start_Up(int argc, char* argv[], Desktop& desktop)
{
    if (InitCVIRTE(argc, argv) == 0) return false;
    Register_Callbacks();
    if ((mainPanel = LoadOrReport(MAIN)) < 0) return false;
    if ((devicePanel = LoadOrReport(DEVICE)) < 0) return false;
    if ((networkPanel = LoadOrReport(NETWORK)) < 0) return false;
    menuBar = GetPanelMenuBar(mainPanel);

    PrepareLed(mainPanel, MAIN_CONNECTED_LED);
    PrepareLed(networkPanel, NETWORK_WLAN_LED);
    PrepareLed(networkPanel, NETWORK_WEB_LED);

    for (int control : {MAIN_DEVICE_ID, MAIN_USB_VOLTAGE, MAIN_TEMPERATURE, MAIN_HUMIDITY})
        SetCtrlAttribute(mainPanel, control, ATTR_NO_EDIT_TEXT, 1);
    for (int control : {NETWORK_SSID, NETWORK_HOSTNAME, NETWORK_MAC})
        SetCtrlAttribute(networkPanel, control, ATTR_NO_EDIT_TEXT, 1);

    Load_Network_Pictures();

    Choose_Stored_Language();
    // The operator finds the default web PIN in the settings file from the
    // first start on, where it can be changed.
    char webPin[WEB_PIN_MAX_LENGTH + 1];
    Default_Web_Pin(webPin, sizeof webPin);
    Apply_Language();

    // The unconnected look: the buttons that need an instrument are dimmed.
    for (int control : {MAIN_CLOSE, MAIN_NETWORK, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG})
        SetCtrlAttribute(mainPanel, control, ATTR_DIMMED, 1);
    // The panel shows the stream of readings; the driver layer's failures
    // and closed links come back here.
    desktop.attachPanel();
    desktop.startFeatures();
    DisplayPanel(mainPanel);
    return true;
}

namespace {

MainLoop DesktopLoop(Desktop& desktop)
{
    return {nullptr, [] { ProcessSystemEvents(); }, [&desktop] { desktop.pass(); }};
}

}  // namespace

void Main_Loop_Pass(Desktop& desktop) { Run_Main_Loop_Pass(DesktopLoop(desktop)); }

void Shut_Down(Desktop& desktop)
{
    Close_Device();
    desktop.stopFeatures();
    DiscardPanel(mainPanel);
    DiscardPanel(devicePanel);
    DiscardPanel(networkPanel);
    desktop.detachPanel();
}

int Run_Quorel(int argc, char* argv[])
{
    Desktop desktop;
    if (!Start_Up(argc, argv, desktop)) return -1;
    Run_Main_Loop(DesktopLoop(desktop), [] { return running; });
    Shut_Down(desktop);
    return 0;
}
