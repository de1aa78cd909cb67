// quorel-sim as a child process, for end-to-end tests over the serial
// backend: started from the build directory, its pseudo-terminal named in
// QUOREL_PORTS so that the device list shows it as "Quorel simulator".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;
    ~SimulatorProcess() { Stop(); }

    // Starts $QUOREL_BUILD_DIR/quorel-sim with `arguments`, waits (at most
    // 10 s) for the port path on its first line and sets QUOREL_PORTS.
    // False when it did not start or named no port.
    bool Start(const std::vector<std::string>& arguments = {});
    // Ends the simulator (SIGTERM, then waits for it) and unsets QUOREL_PORTS.
    void Stop();
    const std::string& Port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string port_;
};

inline constexpr const char* SIMULATOR_DESCRIPTION = "Quorel simulator";

// The index in the driver's device list of the device listed as
// `description`, -1 when there is none.
int Listed_Device_Index(const char* description);
