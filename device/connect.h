// The device-selection dialog and the connection: list the attached
// instruments, let the operator pick one, open it, show its identity and set
// its clock from the PC's local time.
#pragma once

#include <ctime>
#include <functional>

void Connect_Device();

// The clock source of the connection (tests pin it). Returns the local time.
void SetLocalTimeSource(std::function<std::tm()> source);
