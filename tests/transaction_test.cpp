// The command transaction on the fake instrument's virtual clock.
#include <cstring>
#include <string>

#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "app/desktop/shell.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/commands.h"
#include "device/transaction.h"
#include "tests/support/program_fixture.h"

namespace {

class TransactionTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        OpenInstrument();
    }
    // Runs one transaction and returns the virtual time it took.
    long long Send(int expectedLength, const char* command)
    {
        const long long start = fake.NowMs();
        Send_Command(expectedLength, replyBuffer, command);
        return fake.NowMs() - start;
    }
};

TEST_F(TransactionTest, ExactLengthReplyEndsOnTheFirstQueryThatSeesIt)
{
    AnswerFrom({{"RV", "123"}});
    const int queriesBefore = fake.Calls(FakeInstrument::Op::GetQueueStatus);
    EXPECT_EQ(Send(16, "RV"), 5);
    EXPECT_EQ(fake.Calls(FakeInstrument::Op::GetQueueStatus) - queriesBefore, 2);
    EXPECT_STREQ(replyBuffer, "123\r\n");
    EXPECT_EQ(fake.written, "RV\r");
    EXPECT_TRUE(popups.empty());
}

TEST_F(TransactionTest, LongerReplyWaitsOutThePollLimitAndStillSucceeds)
{
    AnswerFrom({{"RV", "12345"}});
    EXPECT_EQ(Send(16, "RV"), (QUEUE_POLL_LIMIT + 1) * QUEUE_POLL_MS);
    EXPECT_STREQ(replyBuffer, "12345\r\n");
    EXPECT_NE(ftHandle, nullptr);
}

TEST_F(TransactionTest, VariableReplyEndsTwoSleepsAfterItIsComplete)
{
    AnswerFrom({{"ID", "Quorel Mill 2 simulator 1"}});
    EXPECT_EQ(Send(-1, "ID"), 15);
    EXPECT_STREQ(replyBuffer, "Quorel Mill 2 simulator 1\r\n");
}

TEST_F(TransactionTest, VariableReplyArrivingSlowlyIsReadWhole)
{
    AnswerFrom({{"ID", std::string(200, 'x')}});
    fake.bytesPerMs = 11.52;  // 115200 baud, 10 bits per byte
    Send(-1, "ID");
    EXPECT_EQ(std::strlen(replyBuffer), 202u);
    EXPECT_EQ(fake.QueuedBytes(), 0u);
}

TEST_F(TransactionTest, CommandWithoutPayloadSentWithMinusOneYieldsEmptyPayloadAfterThePollLimit)
{
    AnswerFrom({{"RST", ""}});
    std::strcpy(replyBuffer, "old");
    EXPECT_EQ(Send(-1, "RST"), (QUEUE_POLL_LIMIT + 1) * QUEUE_POLL_MS);
    EXPECT_STREQ(replyBuffer, "");
    EXPECT_NE(ftHandle, nullptr);
}

TEST_F(TransactionTest, SilentInstrumentCostsFiveAttemptsThenInvalidData)
{
    std::strcpy(replyBuffer, "old");
    const long long took = Send(16, "RV");
    EXPECT_EQ(took, TRANSACTION_ATTEMPTS * (QUEUE_POLL_LIMIT + 1) * QUEUE_POLL_MS);  // about 30 s
    EXPECT_EQ(fake.commands, std::vector<std::string>(5, "RV"));
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, "FTDI Read");
    EXPECT_EQ(popups[0].message, "Error while reading - data is invalid!");
    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_FALSE(fake.IsOpen());
    EXPECT_STREQ(replyBuffer, "");
}

TEST_F(TransactionTest, ReplyWithoutEchoIsRetriedWithoutPurging)
{
    int answered = 0;
    fake.responder = [&answered](const std::string& command) {
        return ++answered < 3 ? std::string("CMD:XX:OK\r\n123\r\n") : InstrumentReply(command, "123");
    };
    Send(16, "RV");
    EXPECT_EQ(fake.commands.size(), 3u);
    EXPECT_STREQ(replyBuffer, "123\r\n");
    EXPECT_TRUE(popups.empty());
}

struct TransportFailure {
    FakeInstrument::Op op;
    bool shortWrite;
    const char* title;
    const char* message;
    bool bufferEmptied;
};

class TransportFailureTest : public TransactionTest, public ::testing::WithParamInterface<TransportFailure> {};

TEST_P(TransportFailureTest, ShowsItsMessageClosesTheInstrumentAndLeavesTheBufferAsStated)
{
    const TransportFailure& failure = GetParam();
    AnswerFrom({{"RV", "123"}});
    if (failure.shortWrite) {
        fake.ShortWriteNext(1);
    } else {
        fake.FailAt(failure.op, FT_IO_ERROR, fake.Calls(failure.op) + 1);
    }
    std::strcpy(replyBuffer, "old");
    Send(16, "RV");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].title, failure.title);
    EXPECT_EQ(popups[0].message, failure.message);
    EXPECT_EQ(ftHandle, nullptr);
    EXPECT_FALSE(fake.IsOpen());
    EXPECT_STREQ(replyBuffer, failure.bufferEmptied ? "" : "old");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TransportFailureTest,
    ::testing::Values(
        TransportFailure{FakeInstrument::Op::Write, false, "FTDI Write", "Cannot write to the USB device!", false},
        TransportFailure{FakeInstrument::Op::Write, true, "FTDI Write", "Cannot write to the USB device!", false},
        TransportFailure{FakeInstrument::Op::GetQueueStatus, false, "FTDI Read", "Cannot read queue status!", true},
        TransportFailure{FakeInstrument::Op::Read, false, "FTDI Read", "Cannot read from USB device!", true}));

TEST_F(TransactionTest, LeftoverBytesInFrontOfTheEchoDoNotCorruptThePayload)
{
    AnswerFrom({{"ID", "Quorel Mill 2"}});
    fake.Inject("7\r\n");  // the tail of an earlier reply
    Send(-1, "ID");
    EXPECT_STREQ(replyBuffer, "Quorel Mill 2\r\n");
}

TEST_F(TransactionTest, ShortTextHoldingOnlyTheEchoYieldsAnEmptyPayload)
{
    fake.responder = [](const std::string&) { return std::string("CMD:RV:OK"); };
    Send(9, "RV");
    EXPECT_STREQ(replyBuffer, "");
    EXPECT_NE(ftHandle, nullptr);
}

TEST_F(TransactionTest, OversizedReplyFillsTheBufferAndDropsTheRest)
{
    const std::string huge(REPLY_BUFFER_SIZE + 5000, 'z');
    AnswerFrom({{"ID", huge}, {"RV", "042"}});
    Send(-1, "ID");
    EXPECT_EQ(std::strlen(replyBuffer), static_cast<std::size_t>(REPLY_BUFFER_SIZE - 1 - 11));
    EXPECT_EQ(fake.QueuedBytes(), 0u);
    Send(16, "RV");  // the dropped rest does not come in front of the next reply
    EXPECT_STREQ(replyBuffer, "042\r\n");
}

TEST_F(TransactionTest, NothingIsWrittenWithoutAnInstrument)
{
    ftHandle = nullptr;
    std::strcpy(replyBuffer, "kept");
    Send(16, "RV");
    EXPECT_TRUE(fake.written.empty());
    EXPECT_STREQ(replyBuffer, "kept");
    EXPECT_TRUE(popups.empty());
}

TEST(CutLineEnd, EndsTheTextAtItsFirstLineEnd)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"ab\r\nc", "ab"}, {"\nabc", ""}, {"abc", "abc"}, {"a\rb\n", "a"}, {"", ""}};
    for (const auto& c : cases) {
        char text[16];
        std::strcpy(text, c.in);
        Cut_Line_End(text);
        EXPECT_STREQ(text, c.out) << "input " << c.in;
    }
}

}  // namespace
