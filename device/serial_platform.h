// What the serial backend needs from the operating system beyond POSIX and
// Qt: the FTDI bridges' product names, their latency timer and the programs
// that hold a port. device/ports_linux.cpp on Linux, device/ports_other.cpp
// elsewhere (chosen in device/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <string>

// The USB product string of the bridge behind port `portName` (ttyUSB0),
// for bridges whose udev data carries no description; "" when unknown.
std::string Bridge_Product(const std::string& portName);

// Asks the bridge behind the open descriptor `fd` (device node `path`) to
// send short packets after `latencyMs`, where the system allows it; ports
// without such a timer (pseudo-terminals) are left alone.
void Set_Latency_Timer(int fd, const std::string& path, std::uint8_t latencyMs);

// The programs other than this one that hold the device node `path`: those
// with a lock on it when there are any, else the live one its lock file
// names, else those with it open. At most four distinct names,
// ", "-separated; "" when the system does not say.
std::string Port_Holders(const std::string& path);

// True when a process other than this one has the device node `path` open,
// as far as this user can see; true where the system does not tell. The
// process holding a pseudo-terminal's other side does not count.
bool Port_Open_Elsewhere(const std::string& path);
