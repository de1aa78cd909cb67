#include "app/state.h"

#include <cstring>

int mainPanel = 0;
int devicePanel = 0;
int networkPanel = 0;
int menuBar = 0;
int signalBitmaps[SIGNAL_BITMAP_COUNT] = {};
int openBitmap = 0;
int closeBitmap = 0;

char replyBuffer[REPLY_BUFFER_SIZE] = {};

int deviceRequest = NO_REQUEST;
int networkRequest = NO_REQUEST;

bool running = true;
bool refreshSettings = true;
bool readEventLog = true;
int tickCounter = 0;
int language = 1;

FT_HANDLE ftHandle = nullptr;

void Reset_Application_State()
{
    mainPanel = devicePanel = networkPanel = menuBar = 0;
    for (int& bitmap : signalBitmaps) bitmap = 0;
    openBitmap = closeBitmap = 0;
    std::memset(replyBuffer, 0, sizeof replyBuffer);
    deviceRequest = networkRequest = NO_REQUEST;
    running = refreshSettings = readEventLog = true;
    tickCounter = 0;
    language = 1;
    ftHandle = nullptr;
}
