// Figures of the monitor against the instrument that is open (ftHandle):
// the main-loop pass with its poll step, the event-log read, and the CPU
// time the program spends per pass.
#pragma once

// Loads the panels the poll step writes into (full program start-up), then
// measures `steps` main-loop passes and the event-log read, and prints each
// figure beside its ideal. Returns true when every target is met.
bool Bench_Poll(int steps);
