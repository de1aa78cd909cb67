// The open instrument: opening by list index with the line settings,
// closing, and purging the driver queues. Failures are reported to the link
// observer (device/link.h); callers learn the outcome from Link_Is_Open().
#pragma once

struct LocalMessage;

void Open_Device(int index);
// Closes the open instrument and tells the link observer; `cause` is the
// transport failure that made it necessary, nullptr for an ordinary close.
// A close the driver refuses is reported and leaves the link open.
void Close_Device(const LocalMessage* cause = nullptr);
void Purge_Device();
