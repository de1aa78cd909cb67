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

// While this program has the port, a terminal program started by the same
// user is turned away by the kernel (TIOCEXCL); root passes that, but a
// second Quorel or any flock user, even as root, finds the port locked.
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
        EXPECT_EQ(child.Line(), root ? "lock-refused" : "busy");
    }
}

// A program that ended with the simulator's port open leaves it usable for
// the next start, although the pseudo-terminal outlives it with its master
// and keeps the exclusive-use flag: Quorel drops the flag when a signal ends
// it, and a flag that nobody holds any more is cleared where the kernel lets
// this user open the port.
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
                                           DeadHolder{"QuorelKilled", true, SIGKILL, false},
                                           DeadHolder{"TerminalProgramKilled", false, SIGKILL, false}),
                         [](const ::testing::TestParamInfo<DeadHolder>& row) { return std::string(row.param.name); });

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
