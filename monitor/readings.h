// Showing a number read from the instrument in an indicator of the main
// panel, shared by the poll step and the settings read-back.
#pragma once

// A readable value: written, which also ends a "no reading" look.
void Show_Reading(int control, double value);
void Show_Reading(int control, int value);

// A payload without a number: the control shows "---" instead of a
// plausible value, and stays enabled, so the operator can still type a time
// zone. The next readable value replaces it.
void Show_No_Reading(int control);
