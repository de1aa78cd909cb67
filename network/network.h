// The network dialog: WLAN and web-server status, the instrument's network
// details, NTP names, PIN, static IP, its web pages, and the wireless scan
// and join.
#pragma once

#include "readings/readings.h"

// ---- the dialog's state ----
// The network panel's handle (set once at start-up).
extern int networkPanel;
// Identifier of the pressed button of the dialog; NETWORK_NO_REQUEST when
// none. NETWORK_END_REQUEST ends the dialog.
inline constexpr int NETWORK_NO_REQUEST = -1;
inline constexpr int NETWORK_END_REQUEST = 3;
extern int networkRequest;

// The join picture followed by the four signal pictures, so that a signal
// level k (1..4) selects entry k directly; then the open and secured locks.
// A picture that could not be loaded is 0 and leaves its cell empty.
inline constexpr int SIGNAL_BITMAP_COUNT = 5;
extern int signalBitmaps[SIGNAL_BITMAP_COUNT];
inline int& connectBitmap = signalBitmaps[0];
extern int openBitmap;
extern int closeBitmap;
// Loads the pictures from the data directory.
void Load_Network_Pictures();

// The link closed: an open dialog ends.
void Network_Link_Closed();
// Listens to the instrument's stream of readings for the link's end.
quorel::ReadingsSink& Network_Link_Watch();

// Puts the state above back to its value at process start (tests).
void Reset_Network_State();

// Control callback of MAIN_NETWORK: runs the whole dialog before it returns.
int Network(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The PIN sent when the PIN field is empty: the setting defaultWebPin,
// written to the settings store with its built-in default when missing or
// empty. `size` is the buffer's size in bytes.
void Default_Web_Pin(char* pin, int size);

// Empties NETWORK_TABLE, sends "SCAN" and fills the table from the reply.
void Scan_Networks();
// Joins the network of the row whose join picture is the active cell, if any,
// with the name exactly as the scan reported it.
// Sets *scanDone after a join.
void Join_Selected_Network(bool* scanDone);
