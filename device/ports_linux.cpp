// The Linux side of the serial backend: the product names of FTDI bridges
// from sysfs, the ftdi_sio latency timer, and the holders of a port from /proc.
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/serial.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "device/serial_io.h"
#include "device/serial_platform.h"

namespace {

constexpr int MAX_HOLDERS = 4;
constexpr int MAX_PROCESSES = 32768;        // /proc entries looked at
constexpr int MAX_DESCRIPTORS = 200000;     // descriptor links looked at, over all processes
constexpr std::size_t MAX_LOCKS_BYTES = 1 << 20;

bool IsNumber(const char* text)
{
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// /proc/<pid>/comm, printable ASCII only, at most 15 characters.
std::string ProgramName(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    char c = 0;
    while (name.size() < 15 && comm.get(c) && c != '\n') {
        if (c >= 0x21 && c <= 0x7E) name.push_back(c);
    }
    return name;
}

void AddHolder(std::vector<std::string>& names, const std::string& name)
{
    if (!name.empty() && names.size() < MAX_HOLDERS && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// Processes holding a lock (flock or fcntl) on the node, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:18:5 0 EOF".
std::vector<long> LockHolders(const struct stat& node)
{
    std::vector<long> pids;
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    std::string line;
    std::size_t bytes = 0;
    while (bytes < MAX_LOCKS_BYTES && std::getline(locks, line)) {
        bytes += line.size() + 1;
        std::istringstream fields(line);
        std::string previous, field;
        while (fields >> field) {
            if (field == wanted) {
                char* end = nullptr;
                const long pid = std::strtol(previous.c_str(), &end, 10);
                if (end != previous.c_str() && *end == '\0' && pid > 0 &&
                    std::find(pids.begin(), pids.end(), pid) == pids.end())
                    pids.push_back(pid);
                break;
            }
            previous = field;
        }
    }
    return pids;
}

// The index N of a pseudo-terminal's slave /dev/pts/N; -1 for other nodes.
long PtyIndex(const std::string& path)
{
    char resolved[PATH_MAX] = {};
    if (realpath(path.c_str(), resolved) == nullptr) return -1;
    const std::string_view name(resolved);
    constexpr std::string_view prefix = "/dev/pts/";
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 9) return -1;
    long index = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
    }
    return index;
}

// True when the descriptor `fdPath` (/proc/<pid>/fd/<n>) is the master side
// of pseudo-terminal `ptyIndex`: a link to the ptmx node whose fdinfo names
// the index ("tty-index:\t3").
bool IsMasterOf(const std::string& fdPath, const std::string& fdinfoPath, long ptyIndex)
{
    char target[64] = {};
    const ssize_t n = readlink(fdPath.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string_view link(target, static_cast<std::size_t>(n));
    if (link != "/dev/ptmx" && link != "/dev/pts/ptmx") return false;
    std::ifstream info(fdinfoPath);
    std::string line;
    for (int lines = 0; lines < 32 && std::getline(info, line); ++lines) {
        if (line.rfind("tty-index:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) == ptyIndex;
    }
    return false;
}

// Processes with a descriptor on the same character device. A process that
// also holds a pseudo-terminal's master side is the terminal's other end
// (the simulator, an emulator), not a program competing for the port.
std::vector<long> OpenHolders(const struct stat& node, long ptyIndex)
{
    std::vector<long> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    int processes = 0;
    int descriptors = 0;
    while (dirent* entry = readdir(proc)) {
        if (!IsNumber(entry->d_name)) continue;
        if (++processes > MAX_PROCESSES || descriptors > MAX_DESCRIPTORS) break;
        const std::string processDir = std::string("/proc/") + entry->d_name;
        DIR* fds = opendir((processDir + "/fd").c_str());  // other users' processes: not readable, skipped
        if (fds == nullptr) continue;
        bool holdsPort = false;
        bool otherSide = false;
        while (dirent* fd = readdir(fds)) {
            if (!IsNumber(fd->d_name)) continue;
            if (++descriptors > MAX_DESCRIPTORS) break;
            const std::string fdPath = processDir + "/fd/" + fd->d_name;
            struct stat target {};
            if (stat(fdPath.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) continue;
            if (target.st_rdev == node.st_rdev) {
                holdsPort = true;
            } else if (ptyIndex >= 0 && IsMasterOf(fdPath, processDir + "/fdinfo/" + fd->d_name, ptyIndex)) {
                otherSide = true;
            }
            if (otherSide || (holdsPort && ptyIndex < 0)) break;
        }
        closedir(fds);
        if (holdsPort && !otherSide) pids.push_back(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(proc);
    return pids;
}

}  // namespace

std::string Bridge_Product(const std::string& portName)
{
    // The USB device lies a few levels above the tty in sysfs.
    QString dir = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(QString::fromStdString(portName)))
                      .canonicalFilePath();
    for (int up = 0; up < 4 && !dir.isEmpty() && dir != QStringLiteral("/"); ++up) {
        QFile product(dir + QStringLiteral("/product"));
        if (product.open(QIODevice::ReadOnly)) {
            return QString::fromUtf8(product.read(256)).trimmed().toStdString();
        }
        dir = QFileInfo(dir).path();
    }
    return {};
}

void Set_Latency_Timer(int fd, const std::string& path, std::uint8_t latencyMs)
{
    // The FTDI bridge holds back short packets for its latency timer
    // (16 ms by default); the low-latency flag makes ftdi_sio set it to
    // 1 ms. Ports without serial ioctls (pseudo-terminals) have no timer.
    serial_struct serial{};
    if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
    const QString name = QFileInfo(QFileInfo(QString::fromStdString(path)).canonicalFilePath()).fileName();
    if (!name.isEmpty()) {
        QFile timer(QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(name));
        if (timer.exists() && timer.open(QIODevice::WriteOnly)) {
            const int ms = std::max<int>(latencyMs, 1);
            timer.write(QByteArray::number(ms));
        }
    }
}

std::string Port_Holders(const std::string& path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return {};
    std::vector<long> pids = LockHolders(node);
    if (pids.empty()) {
        if (const long owner = Lock_File_Owner(path); owner > 0) pids.push_back(owner);
    }
    if (pids.empty()) pids = OpenHolders(node, PtyIndex(path));
    const long self = static_cast<long>(getpid());
    std::vector<std::string> names;
    for (long pid : pids) {
        if (pid != self) AddHolder(names, ProgramName(pid));
    }
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

bool Port_Open_Elsewhere(const std::string& path)
{
    struct stat node {};
    if (stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return true;
    const long self = static_cast<long>(getpid());
    for (long pid : OpenHolders(node, PtyIndex(path))) {
        if (pid != self) return true;
    }
    return false;
}
