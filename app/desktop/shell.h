// The application shell: start-up, main loop and stop, the shell's
// callbacks, and the language of every text.
#pragma once

class Desktop;

// The whole program: start-up, main loop, stop. Returns the exit code:
// -1 when start-up fails, 0 after a normal stop.
int Run_Quorel(int argc, char* argv[]);

// Start-up steps 1..11, with `desktop`'s display, observer and features;
// returns false when a panel could not be loaded.
bool Start_Up(int argc, char* argv[], Desktop& desktop);
// One main-loop pass: poll step, event pass, the features' pass, pause.
void Main_Loop_Pass(Desktop& desktop);
// The stop: close the instrument, stop the features, discard the panels.
void Shut_Down(Desktop& desktop);

// Registers every callback under the name the forms use.
void Register_Callbacks();

// Puts every static text of the current language on menus, panels, controls
// and column headers.
void Apply_Language();
// Reads the stored language into `language` (English when unreadable).
void Choose_Stored_Language();
// The language a stored value names: the last of "DE", "EN", "FR" found in
// it wins in that order; `fallback` when none is found.
int Stored_Language(const char* stored, int fallback);

// Shell callbacks.
int Main_Panel(int panel, int event, void* callbackData, int eventData1, int eventData2);
int Devi_Panel(int panel, int event, void* callbackData, int eventData1, int eventData2);
int Netw_Panel(int panel, int event, void* callbackData, int eventData1, int eventData2);
int Buttons(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Hardware(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
void Menu_Select(int menuBar, int menuItem, void* callbackData, int panel);

// The main panel's callbacks for the instrument's settings and log.
int Change_Device_Name(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Change_Time_Zone(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Change_DST(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Read_Event_Log(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Reset_Event_Log(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The device-selection dialog: list, choose, open and greet an instrument.
void Connect_Device();
