// Claiming a port and the transaction's traffic on its descriptor.
#include "device/serial_io.h"

#include "device/serial_platform.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

constexpr std::size_t MAX_GROUP_NAME = 32;
constexpr std::size_t MAX_GROUP_BUFFER = 1 << 20;

}  // namespace

int Claim_Port(const std::string& path, int* error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return -1;
    }
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        // A flag nobody holds any more is left over from a program that died
        // with the port open (a pseudo-terminal keeps it while its master is
        // open): cleared, not counted as a holder.
        if (Port_Open_Elsewhere(path)) {
            *error = EBUSY;
            ::close(fd);
            return -1;
        }
        (void)ioctl(fd, TIOCNXCL);
    }
#endif
    *error = 0;
    return fd;
}

void Release_Port(int claim)
{
    if (claim >= 0) ::close(claim);  // also ends the flock
}

namespace {

constexpr int MAX_EXCLUSIVE_PORTS = 8;
volatile std::sig_atomic_t exclusivePorts[MAX_EXCLUSIVE_PORTS] = {-1, -1, -1, -1, -1, -1, -1, -1};

void ReleaseAndEnd(int signal)
{
    // Only async-signal-safe calls here.
    for (int i = 0; i < MAX_EXCLUSIVE_PORTS; ++i) {
        const int fd = exclusivePorts[i];
        if (fd >= 0) (void)ioctl(fd, TIOCNXCL);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void Note_Exclusive_Port(int fd, bool open)
{
    if (fd < 0) return;
    for (int i = 0; i < MAX_EXCLUSIVE_PORTS; ++i) {
        if (open ? exclusivePorts[i] < 0 : exclusivePorts[i] == fd) {
            exclusivePorts[i] = open ? fd : -1;
            return;
        }
    }
}

void Install_Port_Release_On_Signals()
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = ReleaseAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        (void)sigaction(signal, &action, nullptr);
    }
}

std::string Device_Group(const std::string& path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) return {};
    const long suggested = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    group entry{};
    group* found = nullptr;
    int result = 0;
    while ((result = getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < MAX_GROUP_BUFFER) {
        buffer.resize(buffer.size() * 2);
    }
    if (result != 0 || found == nullptr || found->gr_name == nullptr) return {};
    std::string name;
    for (const char* c = found->gr_name; *c != '\0'; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '_' || *c == '-' || *c == '.';
        if (!plain || name.size() >= MAX_GROUP_NAME) return {};
        name.push_back(*c);
    }
    return name;
}

bool Port_Accessible(const std::string& path)
{
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return true;
    return errno != EACCES && errno != EPERM;
}

bool Set_Nonblocking(int fd)
{
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

bool Queued_Bytes(int fd, std::uint32_t* queued)
{
    int kernel = 0;
    if (ioctl(fd, FIONREAD, &kernel) != 0) {
        return false;  // EIO once the line has hung up
    }
    *queued = static_cast<std::uint32_t>(std::max(kernel, 0));
    return true;
}

bool Write_Port(int fd, const char* bytes, std::uint32_t size, std::uint32_t timeoutMs, std::uint32_t* sent)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    *sent = 0;
    while (*sent < size) {
        const ssize_t n = ::write(fd, bytes + *sent, size - *sent);
        if (n > 0) {
            *sent += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;  // EIO once the line has hung up
        }
        // The kernel's output queue is full: wait for room.
        const int left = RemainingMs(deadline);
        if (left <= 0) {
            break;
        }
        pollfd out{fd, POLLOUT, 0};
        const int ready = poll(&out, 1, left);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return false;
        }
    }
    if (*sent < size) {
        // What did go out must not trail into the next command.
        tcflush(fd, TCOFLUSH);
    }
    return true;
}

bool Read_Port(int fd, char* bytes, std::uint32_t size, std::uint32_t timeoutMs, std::uint32_t* got)
{
    // Take what the kernel holds now; wait for the rest up to the timeout.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::read(fd, bytes + *got, size - *got);
        if (n > 0) {
            *got += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;  // EIO
        }
        // Nothing queued (a raw tty reads 0 then, as does a hung-up one):
        // wait for more, which also tells a hang-up apart.
        const int left = RemainingMs(deadline);
        pollfd in{fd, POLLIN, 0};
        const int ready = poll(&in, 1, left);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0 && (in.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return false;
        }
        if (ready == 0 || left == 0) {
            break;  // the read timeout has passed
        }
    }
    return true;
}

bool Drain_Port(int fd)
{
    char sink[256];
    ssize_t n = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        n = ::read(fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
    }
    // An empty queue and a hung-up line both read nothing; only the latter
    // refuses FIONREAD (EIO).
    std::uint32_t queued = 0;
    return Queued_Bytes(fd, &queued);
}
