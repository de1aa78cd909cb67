// The application's own state: the panels it loaded, the device dialog's
// request slot and the main loop's flag. Globals with static lifetime, one
// thread, no locks.
#pragma once

// ---- toolkit handles (set once at start-up) ----
extern int mainPanel;
extern int devicePanel;
extern int menuBar;

// ---- request slot of the device dialog (-1: no request) ----
inline constexpr int NO_REQUEST = -1;
extern int deviceRequest;  // 3 select, 4 cancel

// ---- the main loop ----
extern bool running;
inline constexpr int LIST_PAUSE_MS = 50;

// Puts the program's whole state (every layer's) back to its value at
// process start (tests).
void Reset_Application_State();
