#include "app/desktop/state.h"

#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"

int mainPanel = 0;
int devicePanel = 0;
int menuBar = 0;
int deviceRequest = NO_REQUEST;
bool running = true;

void Reset_Application_State()
{
    mainPanel = devicePanel = menuBar = 0;
    deviceRequest = NO_REQUEST;
    running = true;
    language = LANGUAGE_ENGLISH;
    Reset_Link_State();
    Reset_Monitor_State();
    Reset_Network_State();
}
