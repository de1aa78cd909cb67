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
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string_view>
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

namespace {

// Folders where programs put "LCK.." files (those Qt's serial port looks in).
constexpr const char* LOCK_FOLDERS[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                        "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
constexpr std::size_t MAX_LOCK_FILE_BYTES = 128;

// True when the process `pid` exists (whoever owns it).
bool ProcessLives(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The PID at the start of a lock file: ASCII digits after blanks, as both the
// "%10d\n" convention and Qt's lock files write it; 0 when it holds none.
long LockFilePid(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    char text[MAX_LOCK_FILE_BYTES + 1] = {};
    const ssize_t n = ::read(fd, text, MAX_LOCK_FILE_BYTES);
    ::close(fd);
    if (n <= 0) return 0;
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(n) && (text[at] == ' ' || text[at] == '\t')) ++at;
    long pid = 0;
    std::size_t digits = 0;
    for (; at < static_cast<std::size_t>(n) && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (++digits > 9) return 0;  // no PID is that long
        pid = pid * 10 + (text[at] - '0');
    }
    const bool ended = at == static_cast<std::size_t>(n) || text[at] == '\n' || text[at] == ' ';
    return digits > 0 && ended ? pid : 0;
}

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
std::string LockFileName(const std::string& path)
{
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

// A pseudo-terminal's slave side (/dev/pts/N).
bool PseudoTerminal(int fd, const std::string& path)
{
    char resolved[PATH_MAX] = {};
    if (realpath(path.c_str(), resolved) != nullptr && std::string_view(resolved).starts_with("/dev/pts/")) return true;
#ifdef __linux__
    struct stat node {};
    // Unix98 pseudo-terminal slaves: majors 136 to 143.
    return fstat(fd, &node) == 0 && S_ISCHR(node.st_mode) && major(node.st_rdev) >= 136 && major(node.st_rdev) <= 143;
#else
    (void)fd;
    return false;
#endif
}

}  // namespace

long Lock_File_Owner(const std::string& path)
{
    std::vector<std::string> names{LockFileName(path)};
    char resolved[PATH_MAX] = {};
    if (realpath(path.c_str(), resolved) != nullptr && LockFileName(resolved) != names.front())
        names.push_back(LockFileName(resolved));
    const long self = static_cast<long>(getpid());
    for (const char* folder : LOCK_FOLDERS) {
        for (const std::string& name : names) {
            const std::string file = std::string(folder) + "/" + name;
            struct stat entry {};
            if (lstat(file.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) continue;
            const long pid = LockFilePid(file);
            if (pid == self) continue;
            if (ProcessLives(pid)) return pid;
            // Left by a process that is gone: nobody holds the port by it.
            // Removing it fails where another user owns it; it is ignored then.
            if (pid > 0) (void)::unlink(file.c_str());
        }
    }
    return 0;
}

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
    if (Lock_File_Owner(path) != 0) {
        *error = EBUSY;
        ::close(fd);
        return -1;
    }
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        // A flag nobody holds any more is left over from a program that died
        // with the port open (a pseudo-terminal keeps it while its other side
        // is open): cleared, not counted as a holder.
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

void NoteExclusivePort(int fd, bool open)
{
    if (fd < 0) return;
    for (int i = 0; i < MAX_EXCLUSIVE_PORTS; ++i) {
        if (open ? exclusivePorts[i] < 0 : exclusivePorts[i] == fd) {
            exclusivePorts[i] = open ? fd : -1;
            return;
        }
    }
}

}  // namespace

void Hold_Port_Exclusively(int fd, const std::string& path)
{
#ifdef TIOCEXCL
    if (fd < 0 || PseudoTerminal(fd, path)) return;
    if (ioctl(fd, TIOCEXCL) == 0) NoteExclusivePort(fd, true);
#else
    (void)fd;
    (void)path;
#endif
}

void Release_Port_Exclusively(int fd)
{
    if (fd < 0) return;
    NoteExclusivePort(fd, false);
#ifdef TIOCNXCL
    (void)ioctl(fd, TIOCNXCL);
#endif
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

namespace {

struct BaudRate {
    std::uint32_t rate;
    speed_t speed;
};

constexpr BaudRate BAUD_RATES[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300}, {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
#endif
};

}  // namespace

bool Set_Raw_Line(int fd)
{
    termios line {};
    if (tcgetattr(fd, &line) != 0) return false;
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
#ifdef CRTSCTS
    line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &line) == 0;
}

bool Set_Line_Speed(int fd, std::uint32_t baudRate)
{
    const auto found = std::find_if(std::begin(BAUD_RATES), std::end(BAUD_RATES),
                                    [baudRate](const BaudRate& entry) { return entry.rate == baudRate; });
    termios line {};
    if (found == std::end(BAUD_RATES) || tcgetattr(fd, &line) != 0) return false;
    return cfsetispeed(&line, found->speed) == 0 && cfsetospeed(&line, found->speed) == 0 &&
           tcsetattr(fd, TCSANOW, &line) == 0;
}

bool Set_Line_Format(int fd, int dataBits, int stopBits, int parity)
{
    if ((dataBits != 7 && dataBits != 8) || (stopBits != 1 && stopBits != 2) || parity < 0 || parity > 4) return false;
    termios line {};
    if (tcgetattr(fd, &line) != 0) return false;
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CMSPAR
    line.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    line.c_cflag |= dataBits == 7 ? CS7 : CS8;
    if (stopBits == 2) line.c_cflag |= CSTOPB;
    switch (parity) {
        case 1: line.c_cflag |= PARENB | PARODD; break;
        case 2: line.c_cflag |= PARENB; break;
#ifdef CMSPAR
        case 3: line.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 4: line.c_cflag |= PARENB | CMSPAR; break;
#else
        case 3:
        case 4: return false;
#endif
        default: break;
    }
    return tcsetattr(fd, TCSANOW, &line) == 0;
}

void Flush_Port(int fd, bool input, bool output)
{
    if (input && output) {
        (void)tcflush(fd, TCIOFLUSH);
    } else if (input) {
        (void)tcflush(fd, TCIFLUSH);
    } else if (output) {
        (void)tcflush(fd, TCOFLUSH);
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
