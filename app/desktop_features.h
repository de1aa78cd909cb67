// The features' windows in the desktop program: the trend window, the alarm
// banner and dialogs, the alarm log, the MQTT settings and state, and the
// event log's export, placed beside the panels' own controls.
#pragma once

#include "app/features.h"

// After the panels are loaded and the language is applied.
void Desktop_Features_Start();
// Once per main-loop pass, after the event pass.
void Desktop_Features_Pass();
// While the thread waits (a transaction, a message box, a dialog's loop):
// the features' time-driven work when it is due.
void Desktop_Features_While_Waiting();
// After the language changed (Apply_Language has run).
void Desktop_Features_Retranslate();
// Before the panels are discarded.
void Desktop_Features_Stop();

// The features of the running desktop program (tests).
Features& Desktop_Features();
