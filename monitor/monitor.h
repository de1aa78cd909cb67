// The instrument's live face on the main panel: the poll step with its
// schedule of readings, the device settings (name, time zone, summer time)
// and the event log.
#pragma once

// One poll step; the main loop runs it once per pass.
void Poll_Device();

// Sub-steps of the poll step (each ends early when the link closes).
void Read_Back_Settings();
void Load_Event_Log();

// Control callbacks of the main panel.
int Change_Device_Name(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Change_Time_Zone(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Change_DST(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Read_Event_Log(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int Reset_Event_Log(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
