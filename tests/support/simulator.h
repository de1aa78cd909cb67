// quorel-sim for end-to-end tests over the serial backend: the one built
// beside the tests, and its pseudo-terminal named in QUOREL_PORTS so that the
// device list shows it as "Quorel simulator".
#pragma once

#include <string>

#include "sim/launcher/simulator_process.h"

inline constexpr const char* SIMULATOR_DESCRIPTION = "Quorel simulator";

// $QUOREL_BUILD_DIR/quorel-sim (./quorel-sim when the variable is unset).
std::string Simulator_Program();

// Sets QUOREL_PORTS to `port` described as "Quorel simulator".
void List_Simulator_Port(const std::string& port);

// The index in the driver's device list of the device listed as
// `description`, -1 when there is none.
int Listed_Device_Index(const char* description);
