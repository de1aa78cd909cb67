// Opening a real port against other real processes: a pseudo-terminal made
// by the test, held by a second process (another Quorel through the serial
// backend, or a terminal program that only sets TIOCEXCL), and opened by a
// process without permission for it. The message the operator reads names
// the cause.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/shared.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "device/serial_io.h"
#include "ui/texts.h"

namespace {

constexpr int REPLY_WAIT_MS = 20000;  // bound on waiting for a child; not a timing check

// Keeps the messages the driver layer reports, in English.
class Recorder final : public LinkObserver {
public:
    void Report(const LocalMessage& message) override
    {
        const char* text = message.message.In(LANGUAGE_ENGLISH);
        messages.emplace_back(text != nullptr ? text : "");
    }
    void Closed(const LocalMessage*) override {}
    std::vector<std::string> messages;
};

// A pseudo-terminal; its slave side is the port under test, listed as
// "Bench port". Only the master stays open in the test.
class PtyPort {
public:
    PtyPort()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
            ptsname_r(master_, name, sizeof name) == 0) {
            path_ = name;
            setenv("QUOREL_PORTS", (path_ + "=Bench port").c_str(), 1);
        }
    }
    ~PtyPort()
    {
        unsetenv("QUOREL_PORTS");
        if (master_ >= 0) close(master_);
    }
    const std::string& Path() const { return path_; }
    // A child forked from the test inherits the master; one that plays
    // another program closes it, or it would be the terminal's other side.
    void CloseMasterInChild() const
    {
        if (master_ >= 0) close(master_);
    }

private:
    int master_ = -1;
    std::string path_;
};

// A second process running `body`, which talks to the test over two pipes.
class Child {
public:
    explicit Child(const std::function<void(int toTest, int fromTest)>& body)
    {
        int up[2] = {-1, -1};
        int down[2] = {-1, -1};
        if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            body(up[1], down[0]);
            _exit(0);  // no test framework, no exit handlers in the child
        }
        close(up[1]);
        close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
    }
    ~Child()
    {
        Release();
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    // One line from the child (without its end); "" when it ended first.
    std::string Line()
    {
        std::string line;
        char c = 0;
        pollfd in{fromChild_, POLLIN, 0};
        while (poll(&in, 1, REPLY_WAIT_MS) > 0 && read(fromChild_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // Tells the child to finish (it sees its pipe end) and waits for it.
    void Release()
    {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

void Say(int fd, const std::string& text)
{
    const std::string line = text + "\n";
    (void)!write(fd, line.data(), line.size());
}

// Drops this (child) process to the user and group nobody, without
// supplementary groups.
bool DropToNobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

// Blocks until the test closes its end of the pipe.
void AwaitRelease(int fromTest)
{
    char c = 0;
    while (read(fromTest, &c, 1) > 0) {
    }
}

// The index of "Bench port" in a fresh listing, -1 when missing.
int BenchPortIndex()
{
    char buffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
    char* pointers[FT_MAX_DEVICES + 1] = {};
    for (int i = 0; i < FT_MAX_DEVICES; ++i) pointers[i] = buffers[i];
    std::uint32_t count = 0;
    if (FT_ListDevices(pointers, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) return -1;
    for (std::uint32_t i = 0; i < count && i < FT_MAX_DEVICES; ++i)
        if (std::string(buffers[i]) == "Bench port") return static_cast<int>(i);
    return -1;
}

class SerialClaimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "serial_claim_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        UseDriverBackend(&SerialDriverBackend());
        Reset_Link_State();
        SetLinkObserver(&recorder);
        ASSERT_FALSE(port.Path().empty());
    }
    void TearDown() override
    {
        if (Link_Is_Open()) Close_Device();
        SetLinkObserver(nullptr);
        Reset_Link_State();
    }

    PtyPort port;
    Recorder recorder;
};

// How the other program holds the port.
struct Holder {
    const char* name;     // the program's name, as the system shows it
    bool throughBackend;  // another Quorel: open through the serial backend (flock + TIOCEXCL)
};

class HeldPortTest : public SerialClaimTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(HeldPortTest, SecondOpenIsRefusedAndNamesTheHolder)
{
    const Holder holder = GetParam();
    const std::string path = port.Path();
    Child child([&](int toTest, int fromTest) {
        prctl(PR_SET_NAME, holder.name);
        port.CloseMasterInChild();
        bool held = false;
        if (holder.throughBackend) {
            FT_HANDLE handle = nullptr;
            held = FT_Open(BenchPortIndex(), &handle) == FT_OK;
            Say(toTest, held ? "held" : "failed");
            AwaitRelease(fromTest);
            FT_Close(handle);
            return;
        } else {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
            Say(toTest, held ? "held" : "failed");
            AwaitRelease(fromTest);
            ioctl(fd, TIOCNXCL);  // as the program does when it ends
        }
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Line(), "held");

    const int index = BenchPortIndex();
    ASSERT_GE(index, 0);
    Open_Device(index);
    EXPECT_FALSE(Link_Is_Open());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], "Cannot open USB device!\nIn use by another program (" + std::string(holder.name) +
                                        "): close it, then try again.");

    // Once the other program has let go, the port opens.
    child.Release();
    Open_Device(index);
    EXPECT_TRUE(Link_Is_Open());
    EXPECT_EQ(recorder.messages.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldPortTest,
                         ::testing::Values(Holder{"quorel", true}, Holder{"screen", false}),
                         [](const ::testing::TestParamInfo<Holder>& row) { return std::string(row.param.name); });

// While this program has the port, a second Quorel or any flock user, root
// or not, finds the port locked. (A real port also carries the kernel's
// exclusive-use flag against other users' opens; a pseudo-terminal does not,
// since it would keep the flag after this program was killed.)
TEST_F(SerialClaimTest, AnOpenPortKeepsOtherProgramsOut)
{
    const int index = BenchPortIndex();
    ASSERT_GE(index, 0);
    ASSERT_EQ(chown(port.Path().c_str(), 65534, static_cast<gid_t>(-1)), 0);  // the user nobody's port
    Open_Device(index);
    ASSERT_TRUE(Link_Is_Open());
    const std::string path = port.Path();
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "root" : "nobody");
        Child child([&](int toTest, int) {
            if (!root && !DropToNobody()) {
                Say(toTest, "no-drop");
                return;
            }
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) {
                Say(toTest, errno == EBUSY ? "busy" : "open-failed");
                return;
            }
            Say(toTest, flock(fd, LOCK_EX | LOCK_NB) == 0 ? "locked" : "lock-refused");
        });
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.Line(), "lock-refused");
    }
}

// A program that ended with the simulator's port open leaves it usable for
// the next start, although the pseudo-terminal outlives it with its master:
// Quorel leaves nothing behind however it ends (not even SIGKILL), and a
// terminal program's exclusive-use flag that nobody holds any more is cleared
// where the kernel lets this user open the port.
struct DeadHolder {
    const char* name;
    bool quorel;      // through the serial backend, with the signal handlers
    int signal;       // what ends it
    bool userOpens;   // the port is free again even for a user's terminal program
};

class DeadHolderTest : public SerialClaimTest, public ::testing::WithParamInterface<DeadHolder> {};

TEST_P(DeadHolderTest, PortOpensAgainWithoutAMessage)
{
    const DeadHolder holder = GetParam();
    const std::string path = port.Path();
    ASSERT_EQ(chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    Child dead([&](int toTest, int) {
        bool held = false;
        if (holder.quorel) {
            Install_Port_Release_On_Signals();
            FT_HANDLE handle = nullptr;
            held = FT_Open(BenchPortIndex(), &handle) == FT_OK;
        } else {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
        }
        Say(toTest, held ? "held" : "failed");
        raise(holder.signal);
    });
    ASSERT_TRUE(dead.Started());
    ASSERT_EQ(dead.Line(), "held");
    dead.Release();

    if (holder.userOpens) {
        Child user([&](int toTest, int) {
            if (!DropToNobody()) {
                Say(toTest, "no-drop");
                return;
            }
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            Say(toTest, fd >= 0 ? "opened" : errno == EBUSY ? "busy" : "open-failed");
        });
        ASSERT_TRUE(user.Started());
        EXPECT_EQ(user.Line(), "opened");
    }
    const int index = BenchPortIndex();
    ASSERT_GE(index, 0);
    Open_Device(index);
    EXPECT_TRUE(Link_Is_Open());
    EXPECT_TRUE(recorder.messages.empty()) << recorder.messages[0];
}

INSTANTIATE_TEST_SUITE_P(Holders, DeadHolderTest,
                         ::testing::Values(DeadHolder{"QuorelTerminated", true, SIGTERM, true},
                                           DeadHolder{"QuorelInterrupted", true, SIGINT, true},
                                           DeadHolder{"QuorelKilled", true, SIGKILL, true},
                                           DeadHolder{"TerminalProgramKilled", false, SIGKILL, false}),
                         [](const ::testing::TestParamInfo<DeadHolder>& row) { return std::string(row.param.name); });

// Opens "Bench port" through the backend in a child running as the user
// nobody; "opened", or "refused" and the messages ('\n' as '|').
std::string OpenAsNobody(Recorder& recorder)
{
    Child child([&](int toTest, int) {
        if (!DropToNobody()) {
            Say(toTest, "no-drop");
            return;
        }
        Open_Device(BenchPortIndex());
        std::string result = Link_Is_Open() ? "opened" : "refused";
        for (const std::string& message : recorder.messages) result += "|" + message;
        for (char& c : result)
            if (c == '\n') c = '|';
        Say(toTest, result);
    });
    return child.Started() ? child.Line() : "no-child";
}

// Where a program that uses lock files (and Qt's serial port) records that
// it holds `path`.
std::string LockFilePath(const std::string& path)
{
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    for (char& c : name)
        if (c == '/') c = '_';
    return "/var/lock/LCK.." + name;
}

// Removes a file when the test ends, passed or failed, so that a lock file
// does not outlive the test's pseudo-terminal.
struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { unlink(path.c_str()); }
};

// An instrument emulator as an operator runs it: a process of its own that
// made the pseudo-terminal and keeps both of its sides open.
class Emulator {
public:
    Emulator()
        : child_([](int toTest, int fromTest) {
              prctl(PR_SET_NAME, "python3");
              const int master = posix_openpt(O_RDWR | O_NOCTTY);
              char name[128] = {};
              if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
                  ptsname_r(master, name, sizeof name) != 0) {
                  Say(toTest, "");
                  return;
              }
              const int slave = open(name, O_RDWR | O_NOCTTY);
              Say(toTest, slave >= 0 ? name : "");
              AwaitRelease(fromTest);
          })
    {
        path_ = child_.Line();
        if (!path_.empty()) setenv("QUOREL_PORTS", (path_ + "=Bench port").c_str(), 1);
    }
    const std::string& Path() const { return path_; }

private:
    Child child_;
    std::string path_;
};

// Quorel killed (SIGKILL cannot be caught) while it had the emulator's port
// open: the next start opens it, as the same user (root) and as another, and
// no lock file is left. A terminal program killed the same way leaves its
// exclusive-use flag; root's Quorel clears it, and the emulator, which holds
// the terminal's other side, is never taken for a program competing for it.
struct KilledBesideEmulator {
    const char* name;
    bool quorel;     // through the serial backend
    bool userOpens;  // the user nobody's Quorel opens it afterwards too
};

class KilledBesideEmulatorTest : public SerialClaimTest, public ::testing::WithParamInterface<KilledBesideEmulator> {};

TEST_P(KilledBesideEmulatorTest, NextStartOpensThePortWithoutAMessage)
{
    const KilledBesideEmulator row = GetParam();
    Emulator emulator;
    const std::string path = emulator.Path();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    const RemoveAtEnd removeLock{LockFilePath(path)};
    Child killed([&](int toTest, int) {
        bool held = false;
        if (row.quorel) {
            Install_Port_Release_On_Signals();
            FT_HANDLE handle = nullptr;
            held = FT_Open(BenchPortIndex(), &handle) == FT_OK;
        } else {
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
        }
        Say(toTest, held ? "held" : "failed");
        raise(SIGKILL);
    });
    ASSERT_TRUE(killed.Started());
    ASSERT_EQ(killed.Line(), "held");
    killed.Release();

    struct stat lockFile {};
    EXPECT_NE(stat(LockFilePath(path).c_str(), &lockFile), 0) << LockFilePath(path) << " left behind";
    if (row.userOpens) {
        EXPECT_EQ(OpenAsNobody(recorder), "opened");
    }
    Open_Device(BenchPortIndex());
    EXPECT_TRUE(Link_Is_Open());
    EXPECT_TRUE(recorder.messages.empty()) << recorder.messages[0];
}

INSTANTIATE_TEST_SUITE_P(Holders, KilledBesideEmulatorTest,
                         ::testing::Values(KilledBesideEmulator{"Quorel", true, true},
                                           KilledBesideEmulator{"TerminalProgram", false, false}),
                         [](const ::testing::TestParamInfo<KilledBesideEmulator>& row) {
                             return std::string(row.param.name);
                         });

// A lock file (the "LCK.." convention of terminal programs and of older
// Quorel versions) counts only while the process it names lives: one left by
// a process that died, owned by root and not removable by others, does not
// keep the user nobody out; one of a live program refuses the port and the
// message names that program.
TEST_F(SerialClaimTest, LockFilesCountOnlyWhileTheirProcessLives)
{
    const std::string path = port.Path();
    const std::string lockPath = LockFilePath(path);
    ASSERT_EQ(chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    auto writeLock = [&](pid_t pid, bool qtFormat) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        const std::string body = qtFormat ? std::to_string(pid) + "\nquorel\n" + host + "\n"
                                          : std::string(10 - std::to_string(pid).size(), ' ') + std::to_string(pid) + "\n";
        unlink(lockPath.c_str());
        const int fd = open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
        if (fd >= 0) close(fd);
        return written;
    };

    const RemoveAtEnd removeLock{lockPath};

    // A process that has ended (and been reaped): its PID names nobody.
    Child reporter([](int toTest, int) { Say(toTest, std::to_string(getpid())); });
    const pid_t deadPid = static_cast<pid_t>(std::stol(reporter.Line()));
    reporter.Release();
    ASSERT_TRUE(writeLock(deadPid, true));
    EXPECT_EQ(OpenAsNobody(recorder), "opened");

    Child minicom([](int toTest, int fromTest) {
        prctl(PR_SET_NAME, "minicom");
        Say(toTest, std::to_string(getpid()));
        AwaitRelease(fromTest);
    });
    const pid_t livePid = static_cast<pid_t>(std::stol(minicom.Line()));
    ASSERT_TRUE(writeLock(livePid, false));
    Open_Device(BenchPortIndex());
    EXPECT_FALSE(Link_Is_Open());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], "Cannot open USB device!\nIn use by another program (minicom): close it, then try again.");
}

// The same test process without its privileges (user and group nobody, no
// supplementary groups) meets a port it has no permission for.
TEST_F(SerialClaimTest, WithoutPermissionThePortIsMarkedAndTheMessageSaysWhichGroup)
{
    // Owned like a USB serial port: root, group dialout, 0660.
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const std::string groupName = dialout->gr_name;
    ASSERT_EQ(chown(port.Path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(port.Path().c_str(), 0660), 0);

    // This process (root) may open it.
    const int rootIndex = BenchPortIndex();
    ASSERT_GE(rootIndex, 0);
    EXPECT_TRUE(CurrentDriverBackend().ListedDevice(rootIndex).accessible);

    Child child([&](int toTest, int) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            Say(toTest, "no-drop");
            return;
        }
        const int index = BenchPortIndex();
        const ListedDeviceInfo info = CurrentDriverBackend().ListedDevice(index);
        Say(toTest, info.path + (info.accessible ? " accessible" : " not-accessible"));
        Open_Device(index);
        Say(toTest, Link_Is_Open() ? "opened" : "refused");
        for (const std::string& message : recorder.messages) {
            std::string flat = message;
            for (char& c : flat)
                if (c == '\n') c = '|';
            Say(toTest, flat);
        }
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Line(), port.Path() + " not-accessible");
    EXPECT_EQ(child.Line(), "refused");
    EXPECT_EQ(child.Line(), "Cannot open USB device!|No permission: join the group \"" + groupName +
                                "\" (sudo usermod -aG " + groupName +
                                " $USER) or install the udev rule 70-quorel.rules shipped with Quorel, then log in "
                                "again.");
}

}  // namespace
