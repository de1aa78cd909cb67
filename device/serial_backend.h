// Pieces of the driver backends that are shared between the serial backend
// and the fake instrument, and the parsing of the QUOREL_PORTS variable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Copies `names` into the description buffers of FT_ListDevices: the array
// ends at its first null pointer or after FT_MAX_DEVICES buffers, whichever
// comes first; each name is cut to FT_DESCRIPTION_SIZE - 1 bytes (never in
// the middle of a UTF-8 character) and NUL-terminated. Returns the number of
// buffers filled.
std::uint32_t Fill_Device_Descriptions(char* descriptions[], const std::vector<std::string>& names);

// One port named in QUOREL_PORTS.
struct ListedPort {
    std::string path;         // device path, e.g. /dev/pts/3
    std::string description;  // shown in the device list
};

// Parses "PATH[=DESCRIPTION];PATH[=DESCRIPTION];..." in the order given.
// Blanks around a path are dropped, empty entries skipped; a missing or
// empty description is the path itself.
std::vector<ListedPort> Parse_Port_List(const char* text);
