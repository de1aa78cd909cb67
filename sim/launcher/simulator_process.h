// quorel-sim as a child process, for the tests and the benchmark: started
// with its options, it names the pseudo-terminal it serves on the first line
// of its standard output.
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

    // Starts the quorel-sim at `programPath` with `arguments` and waits (at
    // most 10 s) for the port path on its first line. False when it did not
    // start or named no port; a simulator already running is stopped first.
    bool Start(const std::string& programPath, const std::vector<std::string>& arguments = {});
    // Ends the simulator (SIGTERM, then waits for it).
    void Stop();
    // True when the simulator has ended by itself within `milliseconds` of
    // real time (or was not running).
    bool WaitExit(int milliseconds);
    // The pseudo-terminal's path; empty before a start and after Stop().
    const std::string& Port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string port_;
};
