// The serial backend end to end against quorel-sim on a real pseudo-terminal,
// and the bounds of its device list.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "device/ft_driver.h"
#include "device/serial_backend.h"
#include "tests/support/simulator.h"

namespace {

constexpr std::uint32_t LIST_FLAGS = FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION;

// Sixteen description buffers with guard bytes around each one.
struct DescriptionList {
    static constexpr int GUARD = 16;
    char storage[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE + 2 * GUARD];
    char* pointers[FT_MAX_DEVICES + 1];

    explicit DescriptionList(int buffers = FT_MAX_DEVICES)
    {
        std::memset(storage, 0x5A, sizeof storage);
        for (int i = 0; i < FT_MAX_DEVICES + 1; ++i) {
            pointers[i] = i < buffers ? storage[i] + GUARD : nullptr;
        }
    }
    bool GuardsIntact(int buffer) const
    {
        for (int k = 0; k < GUARD; ++k) {
            if (storage[buffer][k] != 0x5A || storage[buffer][GUARD + FT_DESCRIPTION_SIZE + k] != 0x5A) {
                return false;
            }
        }
        return true;
    }
    bool Untouched(int buffer) const
    {
        for (std::size_t k = 0; k < sizeof storage[buffer]; ++k) {
            if (storage[buffer][k] != 0x5A) {
                return false;
            }
        }
        return true;
    }
};

class SerialBackendTest : public ::testing::Test {
protected:
    // The program runs the ports under its application object; so do the tests.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "serial_backend_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            static QCoreApplication app(argc, argv);
        }
    }
    void SetUp() override { UseDriverBackend(&SerialDriverBackend()); }
    void TearDown() override
    {
        if (handle != nullptr) {
            FT_Close(handle);
        }
        unsetenv("QUOREL_PORTS");
    }

    // Lists the ports and returns the index of the one described as `name`.
    int IndexOf(const std::string& name)
    {
        DescriptionList list;
        std::uint32_t count = 0;
        if (FT_ListDevices(list.pointers, &count, LIST_FLAGS) != FT_OK) {
            return -1;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (name == list.pointers[i]) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Opens the simulator's port with the program's line settings.
    void OpenSimulator(SimulatorProcess& sim, const std::vector<std::string>& options = {})
    {
        ASSERT_TRUE(sim.Start(Simulator_Program(), options));
        const std::string ports = "/nonexistent/port-a;" + sim.Port() + "=Quorel simulator";
        setenv("QUOREL_PORTS", ports.c_str(), 1);
        const int index = IndexOf("Quorel simulator");
        ASSERT_GE(index, 1);  // after the first entry, in the order given
        ASSERT_EQ(FT_Open(index, &handle), FT_OK);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(FT_ResetDevice(handle), FT_OK);
        EXPECT_EQ(FT_SetBaudRate(handle, 115200), FT_OK);
        EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        EXPECT_EQ(FT_SetUSBParameters(handle, 4096, 4096), FT_OK);
        EXPECT_EQ(FT_SetTimeouts(handle, 200, 200), FT_OK);
        EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
        EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    }

    void Send(const std::string& command)
    {
        std::uint32_t written = 0;
        ASSERT_EQ(FT_Write(handle, command.data(), static_cast<std::uint32_t>(command.size()), &written), FT_OK);
        ASSERT_EQ(written, command.size());
        ASSERT_EQ(FT_Write(handle, "\r", 1, &written), FT_OK);
        ASSERT_EQ(written, 1u);
    }

    // Polls the receive queue (real time, bounded) until `size` bytes wait.
    std::uint32_t WaitQueued(std::uint32_t size)
    {
        std::uint32_t queued = 0;
        for (int polls = 0; polls < 400 && queued < size; ++polls) {
            if (FT_GetQueueStatus(handle, &queued) != FT_OK) {
                return 0;
            }
            if (queued < size) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return queued;
    }

    FT_HANDLE handle = nullptr;
};

TEST_F(SerialBackendTest, ExchangesACommandWithTheSimulator)
{
    SimulatorProcess sim;
    OpenSimulator(sim);
    // The port is held exclusively.
    FT_HANDLE second = nullptr;
    EXPECT_NE(FT_Open(IndexOf("Quorel simulator"), &second), FT_OK);
    EXPECT_EQ(second, nullptr);

    Send("ID");
    const std::string expected = "CMD:ID:OK\r\nQuorel Mill-2 SN123 V1.2\r\n";
    ASSERT_EQ(WaitQueued(static_cast<std::uint32_t>(expected.size())), expected.size());
    char buffer[128] = {};
    std::uint32_t read = 0;
    // Asking for more than is queued returns what is there after the read timeout.
    ASSERT_EQ(FT_Read(handle, buffer, sizeof buffer - 1, &read), FT_OK);
    EXPECT_EQ(std::string(buffer, read), expected);

    // A fixed-length reply, read exactly.
    Send("RV");
    ASSERT_EQ(WaitQueued(16), 16u);
    ASSERT_EQ(FT_Read(handle, buffer, 16, &read), FT_OK);
    EXPECT_EQ(std::string(buffer, 11), "CMD:RV:OK\r\n");
    std::uint32_t queued = 1;
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);

    // Purge drops a reply that has arrived.
    Send("TIME");
    ASSERT_EQ(WaitQueued(37), 37u);
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, 0u);

    ASSERT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
    handle = nullptr;
}

// An event pass between transactions lets Qt take arrived bytes into its own
// buffer; they still count as queued and come out before later bytes.
TEST_F(SerialBackendTest, BytesTakenInByAnEventPassStayQueuedInOrder)
{
    SimulatorProcess sim;
    OpenSimulator(sim);
    const std::string id = "CMD:ID:OK\r\nQuorel Mill-2 SN123 V1.2\r\n";
    Send("ID");
    ASSERT_EQ(WaitQueued(static_cast<std::uint32_t>(id.size())), id.size());
    QCoreApplication::processEvents();
    std::uint32_t queued = 0;
    ASSERT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(queued, id.size());

    Send("RDST");
    const std::uint32_t both = static_cast<std::uint32_t>(id.size()) + 16;
    ASSERT_EQ(WaitQueued(both), both);
    char buffer[128] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(FT_Read(handle, buffer, both, &read), FT_OK);
    EXPECT_EQ(std::string(buffer, read), id + "CMD:RDST:OK\r\n1\r\n");
}

// quorel-sim --records fills the ring it starts with; a count beyond the
// ring is refused before any port is offered.
TEST_F(SerialBackendTest, SimulatorStartsWithAFullRingWhenAsked)
{
    SimulatorProcess refused;
    EXPECT_FALSE(refused.Start(Simulator_Program(), {"--records", "241"}));

    SimulatorProcess sim;
    OpenSimulator(sim, {"--records", "240"});
    const struct {
        const char* command;
        std::string reply;  // the start of the reply
    } cases[] = {
        {"PNT", "CMD:PNT:OK\r\n000\r\n"},
        {"REL 239", "CMD:REL 239:OK\r\n2024-03-02 19:57:"},
        {"REL 0", "CMD:REL 0:OK\r\n2024-03-02 08:00:"},
    };
    for (const auto& c : cases) {
        Send(c.command);
        ASSERT_GE(WaitQueued(static_cast<std::uint32_t>(c.reply.size())), c.reply.size()) << c.command;
        // The rest of the reply arrives within the read timeout.
        char buffer[128] = {};
        std::uint32_t read = 0;
        ASSERT_EQ(FT_Read(handle, buffer, sizeof buffer - 1, &read), FT_OK);
        EXPECT_EQ(std::string(buffer, read).substr(0, c.reply.size()), c.reply) << c.command;
    }
}

// Each operation notices a hang-up by itself when it is the first call after it.
TEST_F(SerialBackendTest, LineThatGoesAwayFailsTheNextOperation)
{
    char buffer[64];
    std::uint32_t count = 0;
    const struct {
        const char* name;
        std::function<FT_STATUS()> call;
    } firstCalls[] = {
        {"GetQueueStatus", [&] { return FT_GetQueueStatus(handle, &count); }},
        {"Read", [&] { return FT_Read(handle, buffer, sizeof buffer, &count); }},
        {"Write", [&] { return FT_Write(handle, "RV\r", 3, &count); }},
        {"Purge", [&] { return FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX); }},
    };
    for (const auto& first : firstCalls) {
        SCOPED_TRACE(first.name);
        SimulatorProcess sim;
        OpenSimulator(sim, {"--disconnect-after", "1"});
        // The one exchange the simulator grants still goes through.
        Send("ID");
        ASSERT_EQ(WaitQueued(37), 37u);
        std::uint32_t read = 0;
        ASSERT_EQ(FT_Read(handle, buffer, 37, &read), FT_OK);
        ASSERT_EQ(read, 37u);
        // Then the line hangs up: the next operation fails, and so does every later one.
        ASSERT_TRUE(sim.WaitExit(3000));
        EXPECT_NE(first.call(), FT_OK);
        std::uint32_t queued = 0;
        EXPECT_NE(FT_GetQueueStatus(handle, &queued), FT_OK);
        EXPECT_NE(FT_Read(handle, buffer, sizeof buffer, &read), FT_OK);
        std::uint32_t written = 0;
        EXPECT_NE(FT_Write(handle, "RV\r", 3, &written), FT_OK);
        // Closing the dead port still releases it.
        EXPECT_EQ(FT_Close(handle), FT_OK);
        handle = nullptr;
    }
}

TEST_F(SerialBackendTest, OpenFailsForAPortThatCannotBeOpened)
{
    setenv("QUOREL_PORTS", "/nonexistent/port-a=Missing", 1);
    const int index = IndexOf("Missing");
    ASSERT_GE(index, 0);
    FT_HANDLE opened = nullptr;
    EXPECT_NE(FT_Open(index, &opened), FT_OK);
    EXPECT_EQ(opened, nullptr);
    // The backend keeps the cause: the node is not there.
    const OpenFailure failure = SerialDriverBackend().LastOpenFailure();
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_EQ(failure.path, "/nonexistent/port-a");
    // A missing node is no lack of permission.
    EXPECT_TRUE(SerialDriverBackend().ListedDevice(index).accessible);
    EXPECT_EQ(SerialDriverBackend().ListedDevice(index).path, "/nonexistent/port-a");
    EXPECT_EQ(FT_Open(index + 1, &opened), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &opened), FT_DEVICE_NOT_FOUND);
}

TEST_F(SerialBackendTest, DeviceListNeverOverrunsItsBuffers)
{
    // Twenty entries, one with a 100-character description.
    std::string ports;
    const std::string longName(100, 'L');
    for (int i = 0; i < 20; ++i) {
        ports += "/dev/quorel-test-" + std::to_string(i) + (i == 2 ? "=" + longName : "") + ";";
    }
    setenv("QUOREL_PORTS", ports.c_str(), 1);

    DescriptionList full;
    std::uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(full.pointers, &count, LIST_FLAGS), FT_OK);
    EXPECT_EQ(count, static_cast<std::uint32_t>(FT_MAX_DEVICES));
    for (int i = 0; i < FT_MAX_DEVICES; ++i) {
        EXPECT_TRUE(full.GuardsIntact(i)) << i;
        EXPECT_NE(std::memchr(full.pointers[i], '\0', FT_DESCRIPTION_SIZE), nullptr) << i;
    }
    // The attached FTDI bridges (if any) come first, then the entries in order.
    const int zero = IndexOf("/dev/quorel-test-0");
    ASSERT_GE(zero, 0);
    if (zero + 2 < FT_MAX_DEVICES) {
        EXPECT_EQ(std::string(full.pointers[zero + 2]), longName.substr(0, FT_DESCRIPTION_SIZE - 1));
        EXPECT_EQ(std::string(full.pointers[zero + 1]), "/dev/quorel-test-1");
    }

    // A shorter pointer array ends the list at its null pointer.
    DescriptionList three(3);
    ASSERT_EQ(FT_ListDevices(three.pointers, &count, LIST_FLAGS), FT_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(three.Untouched(3));

    EXPECT_EQ(FT_ListDevices(full.pointers, &count, 2), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_ListDevices(nullptr, &count, LIST_FLAGS), FT_INVALID_PARAMETER);
}

TEST(PortList, EntriesKeepTheirOrderAndDefaultToThePath)
{
    const auto ports = Parse_Port_List(" /dev/pts/7 = Simulator ;;/dev/ttyS0;/dev/x=;=orphan;/dev/y=a=b");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].path, "/dev/pts/7");
    EXPECT_EQ(ports[0].description, " Simulator ");
    EXPECT_EQ(ports[1].path, "/dev/ttyS0");
    EXPECT_EQ(ports[1].description, "/dev/ttyS0");
    EXPECT_EQ(ports[2].description, "/dev/x");
    EXPECT_EQ(ports[3].description, "a=b");
    EXPECT_TRUE(Parse_Port_List(nullptr).empty());
}

TEST(PortList, DescriptionsAreNotCutInsideACharacter)
{
    // 62 ASCII bytes, then a two-byte character that would straddle the cut.
    const std::string name = std::string(62, 'a') + "\xC3\xA4" + "bc";
    char buffer[FT_DESCRIPTION_SIZE];
    char* pointers[] = {buffer, nullptr};
    ASSERT_EQ(Fill_Device_Descriptions(pointers, {name, "second"}), 1u);
    EXPECT_EQ(std::string(buffer), std::string(62, 'a'));
}

}  // namespace
