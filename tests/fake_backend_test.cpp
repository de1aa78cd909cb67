// The fake instrument's scripting: reply timing on the virtual clock,
// scripted failures and short writes, handle checks and the sleep hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_backend.h"
#include "ui/system.h"

namespace {

class FakeBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.responder = [](const std::string& command) { return "CMD:" + command + ":OK\r\n123\r\n"; };
        fake.Install();
        ASSERT_EQ(FT_Open(0, &handle), FT_OK);
        ASSERT_NE(handle, nullptr);
    }

    void Send(const std::string& text)
    {
        std::uint32_t written = 0;
        ASSERT_EQ(FT_Write(handle, text.data(), static_cast<std::uint32_t>(text.size()), &written), FT_OK);
    }

    std::uint32_t Queued()
    {
        std::uint32_t queued = 0;
        EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
        return queued;
    }

    std::string ReadAll()
    {
        char buffer[256];
        std::uint32_t read = 0;
        EXPECT_EQ(FT_Read(handle, buffer, Queued(), &read), FT_OK);
        return std::string(buffer, read);
    }

    FakeInstrument fake;
    FT_HANDLE handle = nullptr;
};

TEST_F(FakeBackendTest, RepliesArriveAfterTheDelayAtTheScriptedPace)
{
    fake.replyDelayMs = 2;
    fake.bytesPerMs = 4.0;  // the 16-byte reply takes 4 ms on the wire
    Send("RV");
    EXPECT_EQ(Queued(), 0u);  // nothing before the CR
    Send("\r");
    EXPECT_EQ(fake.commands, std::vector<std::string>{"RV"});
    const std::vector<std::uint32_t> expected{0, 0, 0, 4, 8, 12, 16, 16};
    for (std::uint32_t bytes : expected) {
        EXPECT_EQ(Queued(), bytes) << "at " << fake.NowMs() << " ms";
        Sleep(1);
    }
    EXPECT_EQ(ReadAll(), "CMD:RV:OK\r\n123\r\n");
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(FakeBackendTest, RepliesShareOneWireAndKeepTheirOrder)
{
    fake.replyDelayMs = 1;
    fake.bytesPerMs = 8.0;
    Send("RV\rBV\r");  // the second reply starts when the first has ended
    Sleep(3);
    EXPECT_EQ(Queued(), 16u);
    Sleep(2);
    EXPECT_EQ(Queued(), 32u);
    EXPECT_EQ(ReadAll(), "CMD:RV:OK\r\n123\r\nCMD:BV:OK\r\n123\r\n");
}

TEST_F(FakeBackendTest, LeftoversComeBeforeTheReplyAndLineFeedsAreIgnored)
{
    fake.replyDelayMs = 0;
    fake.Inject("xx");
    Send("R\nV\r");
    EXPECT_EQ(fake.commands, std::vector<std::string>{"RV"});
    EXPECT_EQ(ReadAll(), "xxCMD:RV:OK\r\n123\r\n");
    EXPECT_EQ(fake.written, "R\nV\r");
}

TEST_F(FakeBackendTest, FailuresStartAtTheNthCallAndStayUntilCleared)
{
    fake.FailAt(FakeInstrument::Op::GetQueueStatus, FT_IO_ERROR, 3);
    std::uint32_t queued = 0;
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_IO_ERROR);
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_IO_ERROR);
    EXPECT_EQ(fake.Calls(FakeInstrument::Op::GetQueueStatus), 4);
    fake.ClearFailures();
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_OK);
}

TEST_F(FakeBackendTest, ShortWriteSendsOnlyThePartReported)
{
    fake.ShortWriteNext(1);
    std::uint32_t written = 0;
    ASSERT_EQ(FT_Write(handle, "RV", 2, &written), FT_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(fake.written, "R");
    ASSERT_EQ(FT_Write(handle, "V\r", 2, &written), FT_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(fake.commands, std::vector<std::string>{"RV"});
}

TEST_F(FakeBackendTest, ClosedOrForeignHandlesAreRefused)
{
    FT_HANDLE second = nullptr;
    EXPECT_NE(FT_Open(0, &second), FT_OK);  // exclusive
    EXPECT_EQ(FT_Open(1, &second), FT_DEVICE_NOT_FOUND);
    int other = 0;
    std::uint32_t queued = 0;
    EXPECT_EQ(FT_GetQueueStatus(&other, &queued), FT_INVALID_HANDLE);
    ASSERT_EQ(FT_Close(handle), FT_OK);
    EXPECT_FALSE(fake.IsOpen());
    EXPECT_EQ(FT_GetQueueStatus(handle, &queued), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
}

TEST_F(FakeBackendTest, SleepRunsOnTheVirtualClockUntilUninstalled)
{
    std::vector<long long> seen;
    fake.onSleep = [&seen](long long now) { seen.push_back(now); };
    const long long start = fake.NowMs();
    Sleep(30000);
    Sleep(5);
    EXPECT_EQ(fake.NowMs() - start, 30005);
    EXPECT_EQ(seen, (std::vector<long long>{start + 30000, start + 30005}));
    fake.Uninstall();
    Sleep(1);  // a real millisecond now
    EXPECT_EQ(fake.NowMs() - start, 30005);
    EXPECT_EQ(&CurrentDriverBackend(), &SerialDriverBackend());
}

TEST_F(FakeBackendTest, DeviceListIsBoundedLikeTheDriver)
{
    fake.devices.assign(20, std::string(100, 'd'));
    char storage[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE];
    char* pointers[FT_MAX_DEVICES + 1] = {};
    for (int i = 0; i < FT_MAX_DEVICES; ++i) {
        pointers[i] = storage[i];
    }
    std::uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(pointers, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
    EXPECT_EQ(count, static_cast<std::uint32_t>(FT_MAX_DEVICES));
    EXPECT_EQ(std::string(storage[15]), std::string(FT_DESCRIPTION_SIZE - 1, 'd'));
}

}  // namespace
