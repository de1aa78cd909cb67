// What the program needs from the system besides windows: where its data
// files are, a sleep, the per-user settings store and the URL opener.
// Each has a hook so that tests run without real time, real settings or a
// real browser.
#pragma once

#include <cstddef>
#include <functional>

// The sleep (Sleep, SetSleepHook) is the base layer's, so that the driver
// layer needs no windows; the panels' code gets it here too.
#include "base/sleep.h"

// ---- data files ---------------------------------------------------------------

// Directory against which "Quorel.uir" and "Images/..." are resolved: the
// directory of the executable when it holds Quorel.uir, else the installed
// data directory, else the executable's directory. Tests may set it.
const char* DataDirectory();
void SetDataDirectory(const char* directory);
// Resolves a relative path against DataDirectory(); absolute paths stay.
// Returns false when the result does not fit into size bytes.
bool ResolveDataPath(const char* relative, char* out, std::size_t size);

// ---- settings store -------------------------------------------------------------
// Per-user string values. The key path "Software\Kelmo\Quorel" maps to the
// QSettings store of organisation "Kelmo", application "Quorel", i.e. the file
// $XDG_CONFIG_HOME/Kelmo/Quorel.conf on Linux (~/.config when XDG_CONFIG_HOME
// is unset), group [General]. The directory is looked up at every call.

enum RegistryRoot { REGKEY_HKCU = 1 };

// Results of the settings store (0 is success).
enum RegistryError {
    REG_VALUE_MISSING = -1,     // key or value does not exist
    REG_VALUE_NOT_STRING = -2,  // the value is not a plain string
    REG_VALUE_TOO_LONG = -3,    // the value and its NUL need more than the buffer
    REG_BAD_ARGUMENT = -4,
    REG_WRITE_FAILED = -5,
};

// Reads a string value into buffer (bufferSize bytes, NUL included). Returns
// 0 on success and a negative RegistryError when the key or value is missing, when the
// value is not a string, or when it needs more than bufferSize bytes; on
// failure the buffer is left unchanged. sizeOut (may be null) receives the
// bytes stored, NUL included.
int RegReadString(int root, const char* keyPath, const char* valueName, char* buffer, int bufferSize,
                  int* sizeOut);
// Writes a string value, creating the store when missing. Returns 0 on success.
int RegWriteString(int root, const char* keyPath, const char* valueName, const char* text);

// ---- URL opener -----------------------------------------------------------------

// Opens an http or https URL in the desktop's default browser (never through
// a shell command line). Returns 0 when the desktop accepted it, negative for
// any other URL. With a hook set, the hook receives the URL instead.
int OpenUrl(const char* url);
void SetUrlOpenerHook(std::function<void(const char* url)> hook);
