// Showing a number read from the instrument in an indicator of the main
// panel, shared by the poll step and the settings read-back.
#pragma once

// A readable value: written, and the control undimmed.
void Show_Reading(int control, double value);
void Show_Reading(int control, int value);

// A payload without a number: the control shows `zero` and is dimmed, so
// that it reads as "no reading" instead of a plausible value. The next
// readable value undims it.
void Show_No_Reading(int control, double zero);
void Show_No_Reading(int control, int zero);
