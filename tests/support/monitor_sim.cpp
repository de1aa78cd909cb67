#include "tests/support/monitor_sim.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/ft_driver.h"

extern char** environ;

bool SimulatorProcess::Start(const std::vector<std::string>& arguments)
{
    Stop();
    const char* build = std::getenv("QUOREL_BUILD_DIR");
    std::string program = std::string(build != nullptr ? build : ".") + "/quorel-sim";

    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(out[0]);
        return false;
    }

    // The first line names the pseudo-terminal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char c = 0;
        if (read(out[0], &c, 1) != 1) break;
        if (c == '\n')
            complete = true;
        else
            line += c;
    }
    close(out[0]);
    if (!complete || line.empty()) {
        Stop();
        return false;
    }
    port_ = line;
    setenv("QUOREL_PORTS", (port_ + "=" + SIMULATOR_DESCRIPTION).c_str(), 1);
    return true;
}

void SimulatorProcess::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (!port_.empty()) unsetenv("QUOREL_PORTS");
    port_.clear();
}

int Listed_Device_Index(const char* description)
{
    char buffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
    char* pointers[FT_MAX_DEVICES + 1] = {};
    for (int i = 0; i < FT_MAX_DEVICES; ++i) pointers[i] = buffers[i];
    std::uint32_t count = 0;
    if (FT_ListDevices(pointers, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) return -1;
    for (std::uint32_t i = 0; i < count && i < FT_MAX_DEVICES; ++i)
        if (std::strcmp(buffers[i], description) == 0) return static_cast<int>(i);
    return -1;
}
