// The instrument's live face: the poll step with its schedule of readings,
// the device settings (name, time zone, summer time), the event log and the
// greeting of a new connection. Everything read goes to the stream of
// readings (readings/readings.h), and so does the end of the link: closed
// by request or lost; nothing here touches a window.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "readings/readings.h"

struct LocalMessage;

// ---- the stream the instrument's values go to ----
// Handed over by the application before the first connection (nullptr:
// the values go nowhere). Setting it also makes the monitor the one the
// driver layer tells of a closed link.
void Set_Readings_Stream(quorel::ReadingsBus* stream);
quorel::ReadingsBus& Readings_Stream();

// ---- the poll schedule ----
// The counter runs 80, 79, ..., 1 and starts again; the slow readings come
// when it stands on a multiple of 20, the clock on a multiple of 5.
extern int tickCounter;
// Read the settings back on the next step (after a connection or a change).
extern bool refreshSettings;
// Walk the event log on the next step.
extern bool readEventLog;

// One poll step; the main loop runs it once per pass. Does nothing without
// an open instrument.
void Poll_Device();

// Sub-steps of the poll step (each ends early when the link closes).
void Read_Back_Settings();
void Load_Event_Log();

// A new link: purge, read the identity, set the instrument's clock from the
// PC's local time. Publishes the connection with its identity once read.
void Greet_Instrument(const std::string& portDescription);
// The clock source of the greeting (tests pin it). Returns the local time.
void SetLocalTimeSource(std::function<std::tm()> source);

// The link closed: by request (cause == nullptr) or after the transport
// failure `cause`. Puts "closed" or "link lost" (with the failure's text in
// the current language) on the stream; the next connection starts with a
// settings read-back.
void Monitor_Link_Closed(const LocalMessage* cause);

// ---- operator changes, written at once; the next step reads them back ----
// Returns false when the text was refused (control character, too long);
// `*refusal` then says why (BuildResult as int: see device/commands.h).
// An empty name is sent as the placeholder "NO NAME".
bool Write_Device_Name(const char* name, int* refusal);
void Write_Time_Zone(int zone);
void Write_Summer_Time(int on);
// Empties the instrument's log; it is read again on the next step.
void Reset_Event_Log_On_Instrument();

// Puts the schedule back to its value at process start, the stream
// included (tests).
void Reset_Monitor_State();
