// The open instrument: opening by list index with the line settings,
// closing (which also returns the main panel to its unconnected look), and
// purging the driver queues. Failures show their message in the current
// language; callers learn the outcome from ftHandle.
#pragma once

void Open_Device(int index);
void Close_Device();
void Purge_Device();
