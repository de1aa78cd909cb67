// The application state shared by every subsystem: globals with static
// lifetime, one thread, no locks. This header sits at the bottom of the
// program; every subsystem may include it.
#pragma once

#include "device/ft_driver.h"

// ---- toolkit handles (set once at start-up) ----
extern int mainPanel;
extern int devicePanel;
extern int networkPanel;
extern int menuBar;

// The join picture followed by the four signal pictures, so that a signal
// level k (1..4) selects entry k directly.
inline constexpr int SIGNAL_BITMAP_COUNT = 5;
extern int signalBitmaps[SIGNAL_BITMAP_COUNT];
inline int& connectBitmap = signalBitmaps[0];
inline int& wifi1Bitmap = signalBitmaps[1];
inline int& wifi2Bitmap = signalBitmaps[2];
inline int& wifi3Bitmap = signalBitmaps[3];
inline int& wifi4Bitmap = signalBitmaps[4];
extern int openBitmap;
extern int closeBitmap;

// ---- the shared text buffer ----
// Payload of every transaction, text read from a control before it is sent,
// the stored language at start-up. Holds a NUL-terminated text of at most
// REPLY_BUFFER_SIZE - 1 characters; valid only until the next transaction or
// read into it.
inline constexpr int REPLY_BUFFER_SIZE = 16384;
extern char replyBuffer[REPLY_BUFFER_SIZE];

// ---- request slots (-1: no request) ----
inline constexpr int NO_REQUEST = -1;
extern int deviceRequest;   // 3 select, 4 cancel
extern int networkRequest;  // identifier of the pressed button; 3 ends the dialog

// ---- flags and counters ----
extern bool running;
extern bool refreshSettings;
extern bool readEventLog;
extern int tickCounter;
extern int language;  // 0 German, 1 English, 2 French

// The open instrument; nullptr when none is open. Written only by
// Open_Device and Close_Device.
extern FT_HANDLE ftHandle;

// ---- constants ----
inline constexpr double loopPauseMs = 25.0;
inline constexpr double listPauseMs = 50.0;
inline constexpr double fieldDivisor = 100.0;
inline constexpr double dischargeDivisor = 10.0;
inline constexpr double zeroReading = 0.0;

// ---- settings store (ui/system.h) ----
inline constexpr const char* SETTINGS_KEY = "Software\\Kelmo\\Quorel";
inline constexpr const char* LANGUAGE_VALUE = "Language";
inline constexpr const char* DEFAULT_WEB_PIN_VALUE = "defaultWebPin";
inline constexpr const char* DEFAULT_WEB_PIN = "7351";  // written to the store when absent

// Puts every variable above back to its value at process start (tests).
void Reset_Application_State();
