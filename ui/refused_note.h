// The values of a settings group that the program refused at start, shown
// at the top of that group's settings dialog: the operator sees what the
// file held and that the default was taken.
#pragma once

#include <string>
#include <vector>

class QDialog;
class QLabel;

// Adds a note with `lines` above the dialog's controls (its layout must be
// a box layout); nothing without lines. Returns the note, or nullptr.
QLabel* ShowRefusedSettings(QDialog& dialog, const std::vector<std::string>& lines, int lang);
