// A program of the build run as a child process for the end-to-end tests:
// stdout and stderr into files, an environment without any display,
// XDG_DATA_HOME in the test's folder, English messages.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "publish/testkit.h"

extern char** environ;

namespace quorel::testing {

inline std::string BuildDirectory()
{
    const char* build = std::getenv("QUOREL_BUILD_DIR");
    return build != nullptr ? build : ".";
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `quorel` (or another program of the build) as a child process: stdout
// and stderr into files, an environment without any display, XDG_DATA_HOME
// in the test's folder, English messages.
class ServiceProcess {
public:
    ServiceProcess(std::string folder) : folder_(std::move(folder)) {}
    ~ServiceProcess() { Kill(); }

    bool Start(const std::vector<std::string>& arguments, const std::string& program = "quorel")
    {
        Kill();
        std::vector<std::string> words{BuildDirectory() + "/" + program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
                name == "XDG_DATA_HOME" || name == "QUOREL_PORTS" || name == "LC_ALL" || name == "LC_MESSAGES" ||
                name == "LANG")
                continue;
            env.push_back(text);
        }
        env.push_back("XDG_DATA_HOME=" + folder_ + "/data");
        env.push_back("LANG=C.UTF-8");  // the messages in English
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int spawned = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) pid_ = -1;
        return spawned == 0;
    }

    // The exit status once the process has ended within `timeoutMs`; -1 when
    // it still runs, -2 when a signal ended it.
    int WaitExit(int timeoutMs)
    {
        if (pid_ <= 0) return status_;
        publish::testkit::WaitUntil(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                return true;
            },
            timeoutMs);
        return pid_ > 0 ? -1 : status_;
    }
    void Signal(int signal)
    {
        if (pid_ > 0) kill(pid_, signal);
    }
    void Kill()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    std::string Out() const { return ReadFile(OutPath()); }
    std::string Err() const { return ReadFile(ErrPath()); }
    bool WaitForLog(const std::string& text, int timeoutMs) const
    {
        return publish::testkit::WaitUntil([&] { return Err().find(text) != std::string::npos; }, timeoutMs);
    }

private:
    std::string OutPath() const { return folder_ + "/stdout.txt"; }
    std::string ErrPath() const { return folder_ + "/stderr.txt"; }

    std::string folder_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace quorel::testing
