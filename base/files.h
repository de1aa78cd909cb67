// Reading a small file from outside in one go, bounded in size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// The outcome of ReadBounded: the bytes, or why there are none.
struct FileRead {
    bool ok = false;
    bool missing = false;     // no such file
    bool tooLarge = false;    // larger than the limit
    bool notRegular = false;  // a folder, a device, a pipe ...
    mode_t mode = 0;          // the file's type and permission bits
    std::string reason;       // the system's words when unreadable
    std::string data;
};

// Reads a whole regular file of at most `limit` bytes through one
// descriptor, so the checks and the read see the same file.
FileRead ReadBounded(const std::string& path, std::size_t limit);

// Replaces the file at `path` by `data` (written beside it, then renamed,
// so a reader sees the old or the new whole); false when that fails.
bool WriteWhole(const std::string& path, const std::string& data);

// The program's data folder: $XDG_DATA_HOME/Kelmo/Quorel, else
// ~/.local/share/Kelmo/Quorel (the history, the discovery record).
std::string DataFolder();
