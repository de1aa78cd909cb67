// What the serial backend needs from the operating system beyond POSIX: the
// attached FTDI bridges, their latency timer and the programs that hold a
// port. device/ports_linux.cpp on Linux, device/ports_other.cpp elsewhere
// (chosen in device/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/serial_backend.h"

inline constexpr std::uint16_t FTDI_VENDOR_ID = 0x0403;

// The attached FTDI USB-serial bridges (USB vendor 0x0403) by their USB
// product description (the port name when there is none), sorted by path.
std::vector<ListedPort> List_Bridge_Ports();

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
