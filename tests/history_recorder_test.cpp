// The recorder: one commit per second of readings, flushed at close and link
// loss; a process killed while recording leaves a clean database holding
// everything up to its last commit; a full disk stops recording with one
// message while the readings keep flowing. Recorders of many instruments
// commit together, once a second, and fail each as they would alone.
#include "history/recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <array>
#include <memory>
#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorel;
using namespace quorel::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;

// One poll step's reading, then the pass after the step, as the program runs them.
void Step(Recorder& recorder, const Reading& reading)
{
    recorder.onReading(reading);
    recorder.pass();
}

Identity MakeIdentity(const std::string& id, std::int64_t monotonicMs)
{
    Identity identity;
    identity.id = id;
    identity.port = "ttyUSB0";
    identity.time = {kStart + monotonicMs, monotonicMs * 1'000'000};
    return identity;
}

// Reading number `i`, 66 ms apart; the instrument reports the negative
// field's size as `i`.
Reading MakeReading(int i)
{
    Reading r;
    const std::int64_t ms = 66LL * (i + 1);
    r.time = {kStart + ms, ms * 1'000'000};
    r.negativeField = {static_cast<double>(i), 1};
    r.positiveField = {std::nullopt, std::nullopt};  // no reading
    r.discharge = {0.5, 0};
    r.climateRead = i % 20 == 0;
    r.temperature = 21.5;
    return r;
}

// Wall clock of the stores: the readings' day, so retention keeps them.
StoreOptions Options()
{
    StoreOptions o;
    o.nowUtcMs = [] { return kStart + 3'600'000; };
    return o;
}

class RecorderTest : public ::testing::Test {
protected:
    std::string path() const { return (dir.path() + "/history.sqlite").toStdString(); }
    std::size_t rawRows(Store& store, const std::string& id = "Mill 1")
    {
        return store.rows(id, Tier::Raw, 0, kStart + 86'400'000, 1'000'000).size();
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(RecorderTest, CommitsOncePerSecondAndFlushesAtCloseAndLinkLoss)
{
    Store store(path(), Options());
    Recorder recorder(store);
    EXPECT_EQ(recorder.state(), RecorderState::Idle);
    Step(recorder, MakeReading(0));  // before any connection: ignored
    recorder.onConnected(MakeIdentity("Mill 1", 0));
    EXPECT_EQ(recorder.state(), RecorderState::Recording);

    int i = 0;
    for (; i < 15; ++i) Step(recorder, MakeReading(i));  // up to 990 ms
    EXPECT_EQ(recorder.commits(), 0);
    EXPECT_EQ(rawRows(store), 0u);
    recorder.onReading(MakeReading(i++));  // 1056 ms: one second passed
    EXPECT_EQ(recorder.commits(), 0);      // not within the poll step...
    recorder.pass();
    EXPECT_EQ(recorder.commits(), 1);      // ...but in the pass after it
    EXPECT_EQ(rawRows(store), 16u);
    for (; i < 40; ++i) Step(recorder, MakeReading(i));
    EXPECT_EQ(recorder.commits(), 2);
    EXPECT_EQ(rawRows(store), 32u);

    recorder.onClosed({kStart + 3000, 3'000'000'000});
    EXPECT_EQ(rawRows(store), 40u);
    EXPECT_EQ(recorder.state(), RecorderState::Idle);

    recorder.onConnected(MakeIdentity("Mill 1", 10'000));
    for (int k = 0; k < 5; ++k) {
        Reading r = MakeReading(200 + k);
        recorder.onReading(r);
    }
    LinkLoss loss;
    loss.time = {kStart + 20'000, 20'000'000'000};
    recorder.onLinkLost(loss);
    EXPECT_EQ(rawRows(store), 45u);

    const std::vector<SessionInfo> sessions = store.sessions("Mill 1", 0, kStart + 86'400'000);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].end, SessionEnd::Closed);
    EXPECT_EQ(sessions[1].end, SessionEnd::Lost);
    EXPECT_EQ(sessions[0].port, "ttyUSB0");

    const std::vector<Sample> rows = store.rows("Mill 1", Tier::Raw, 0, kStart + 86'400'000, 100);
    ASSERT_EQ(rows.size(), 45u);
    EXPECT_EQ(rows[0].negative, 0.0);
    EXPECT_EQ(rows[0].negativeState, 1);
    EXPECT_EQ(rows[3].negative, -3.0);  // the reported size, kept with its sign
    EXPECT_FALSE(rows[0].positive.has_value());
    EXPECT_FALSE(rows[0].positiveState.has_value());
    EXPECT_EQ(rows[0].temperature, 21.5);  // climate read on this step
    EXPECT_FALSE(rows[1].temperature.has_value());  // not read on this one
}

TEST_F(RecorderTest, TwoInstrumentsNeverMix)
{
    Store store(path(), Options());
    Recorder recorder(store);
    recorder.onConnected(MakeIdentity("Mill 1", 0));
    for (int i = 0; i < 30; ++i) Step(recorder, MakeReading(i));
    recorder.onConnected(MakeIdentity("Mill 2", 5000));  // without a close between
    for (int i = 100; i < 110; ++i) Step(recorder, MakeReading(i));
    recorder.flush();
    EXPECT_EQ(rawRows(store, "Mill 1"), 30u);
    const std::vector<Sample> two = store.rows("Mill 2", Tier::Raw, 0, kStart + 86'400'000, 100);
    ASSERT_EQ(two.size(), 10u);
    EXPECT_EQ(two.front().negative, -100.0);
}

// A station whose clock lags ours stamps readings before the session we
// opened for it: they are kept, summarised nowhere, and recording goes on.
TEST_F(RecorderTest, ReadingsStampedBeforeTheirSessionStopNothing)
{
    Store store(path(), Options());
    Recorder recorder(store);
    recorder.onConnected(MakeIdentity("Mill 1", 10'000));
    Reading early = MakeReading(0);  // 9.934 s before the session
    early.time.monotonicNs = 10'100'000'000;
    recorder.onReading(early);
    recorder.flush();
    Reading later = MakeReading(1);
    later.time = {kStart + 12'000, 12'000'000'000};
    recorder.onReading(later);
    recorder.flush();
    EXPECT_EQ(recorder.state(), RecorderState::Recording);
    EXPECT_EQ(rawRows(store), 2u);
    const std::vector<Sample> seconds = store.rows("Mill 1", Tier::Second, 0, kStart + 86'400'000, 100);
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0].utcMs, kStart + 12'000);
}

// A child process records as fast as it can and reports each commit; it is
// killed with SIGKILL at an arbitrary moment. The database must open
// cleanly and hold an unbroken prefix of the readings at least as long as
// the last reported commit.
TEST_F(RecorderTest, KilledWhileRecordingKeepsEverythingUpToTheLastCommit)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string file = (dir.path() + "/kill" + QString::number(round) + ".sqlite").toStdString();
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            Store store(file, Options());
            Recorder recorder(store);
            recorder.onConnected(MakeIdentity("Mill 1", 0));
            std::int64_t reported = 0;
            for (int i = 0; i < 2'000'000; ++i) {
                Step(recorder, MakeReading(i));
                if (recorder.committedReadings() != reported) {
                    reported = recorder.committedReadings();
                    if (write(pipeFds[1], &reported, sizeof reported) != sizeof reported) _exit(2);
                }
            }
            _exit(0);
        }
        close(pipeFds[1]);
        std::int64_t lastReported = 0;
        for (int commits = 0; commits < 20 + 7 * round;) {
            std::int64_t value = 0;
            if (read(pipeFds[0], &value, sizeof value) != sizeof value) break;
            lastReported = value;
            ++commits;
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_GT(lastReported, 0);

        Store store(file, Options());
        ASSERT_TRUE(store.isOpen());
        EXPECT_EQ(store.error(), StoreError::None);
        EXPECT_TRUE(store.checkIntegrity());
        const std::vector<Sample> rows = store.rows("Mill 1", Tier::Raw, 0, kStart + 86'400'000'000LL, 10'000'000);
        EXPECT_GE(static_cast<std::int64_t>(rows.size()), lastReported);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].negative, -static_cast<double>(i)) << "hole at " << i;
        }
        const std::vector<SessionInfo> sessions = store.sessions("Mill 1", 0, kStart + 86'400'000'000LL);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].end, SessionEnd::ProgramStopped);
        EXPECT_EQ(sessions[0].endMs, rows.back().utcMs);
    }
}

TEST_F(RecorderTest, FullDiskStopsRecordingWithOneMessage)
{
    StoreOptions limited = Options();
    limited.maxPageCount = 48;  // 192 KiB
    Store store(path(), limited);
    ASSERT_TRUE(store.isOpen());
    Recorder recorder(store);
    int failures = 0;
    recorder.setFailureCallback([&] { ++failures; });
    recorder.onConnected(MakeIdentity("Mill 1", 0));
    int i = 0;
    for (; i < 200'000 && recorder.state() == RecorderState::Recording; ++i) Step(recorder, MakeReading(i));
    ASSERT_EQ(recorder.state(), RecorderState::Stopped);
    EXPECT_EQ(recorder.error(), StoreError::Full);
    EXPECT_EQ(failures, 1);
    std::set<std::string> texts;
    for (int language = 0; language < 3; ++language) {
        EXPECT_NE(recorder.message(language).find(path()), std::string::npos);
        texts.insert(recorder.message(language));
    }
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_NE(recorder.message(1).find("full"), std::string::npos);

    // The stream goes on; no second message, nothing more written.
    const std::int64_t committed = recorder.committedReadings();
    EXPECT_GT(committed, 0);
    for (int k = 0; k < 100; ++k) Step(recorder, MakeReading(i + k));
    recorder.onClosed({kStart + 999'000, 999'000'000'000});
    recorder.onConnected(MakeIdentity("Mill 1", 1'000'000));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(recorder.state(), RecorderState::Stopped);

    // What was committed is intact.
    Store reopened(path(), Options());
    EXPECT_TRUE(reopened.checkIntegrity());
    EXPECT_EQ(static_cast<std::int64_t>(rawRows(reopened)), committed);
}

TEST_F(RecorderTest, UnusableLocationLeavesTheRecorderStoppedFromTheStart)
{
    Store store("/proc/self/quorel/history.sqlite");
    Recorder recorder(store);
    int failures = 0;
    recorder.setFailureCallback([&] { ++failures; });
    EXPECT_EQ(recorder.state(), RecorderState::Stopped);
    EXPECT_EQ(recorder.error(), StoreError::CannotOpen);
    EXPECT_NE(recorder.message(0).find("/proc/self/quorel/history.sqlite"), std::string::npos);
    recorder.onConnected(MakeIdentity("Mill 1", 0));
    Step(recorder, MakeReading(0));
    EXPECT_EQ(recorder.state(), RecorderState::Stopped);
    EXPECT_EQ(failures, 0);  // the app shows state() once at start-up
}

// ---- recorders committing together ----

namespace {

// Three instruments in one group; instrument k's reading i reports the
// negative field's size as i + 1000 k.
struct Trio {
    explicit Trio(Store& store) : group(store)
    {
        for (int k = 0; k < 3; ++k) {
            recorders[k] = std::make_unique<Recorder>(store, group);
            recorders[k]->setFailureCallback([this, k] { ++failures[k]; });
            recorders[k]->onConnected(MakeIdentity(Id(k), 0));
        }
    }
    static std::string Id(int k) { return "Mill " + std::to_string(k); }
    // One poll step of every instrument still recording, then the pass.
    void step(int i)
    {
        for (int k = 0; k < 3; ++k) {
            Reading r = MakeReading(i);
            r.negativeField.value = i + 1000.0 * k;
            recorders[k]->onReading(r);
            recorders[k]->pass();  // the group's job: does nothing
        }
        group.pass();
    }
    RecorderGroup group;
    std::array<std::unique_ptr<Recorder>, 3> recorders;
    std::array<int, 3> failures{};
};

}  // namespace

TEST_F(RecorderTest, GroupCommitsEveryMemberOnceASecondInOneTransaction)
{
    Store store(path(), Options());
    Trio trio(store);
    int i = 0;
    for (; i < 15; ++i) trio.step(i);  // up to 990 ms
    EXPECT_EQ(trio.group.commits(), 0);
    trio.step(i++);  // 1056 ms
    EXPECT_EQ(trio.group.commits(), 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rawRows(store, Trio::Id(k)), 16u) << k;
    for (; i < 40; ++i) trio.step(i);  // to 2640 ms
    EXPECT_EQ(trio.group.commits(), 2);

    // Closing one commits its own rest at once; the others' waits for the group.
    trio.recorders[0]->onClosed({kStart + 3000, 3'000'000'000});
    EXPECT_EQ(rawRows(store, Trio::Id(0)), 40u);
    EXPECT_EQ(rawRows(store, Trio::Id(1)), 32u);
    trio.group.flush();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(trio.failures[k], 0);
        EXPECT_EQ(rawRows(store, Trio::Id(k)), 40u);
        EXPECT_EQ(trio.recorders[k]->committedReadings(), 40);
        // Summaries per instrument: seconds 0, 1 and 2, and one minute.
        const std::vector<Sample> seconds = store.rows(Trio::Id(k), Tier::Second, 0, kStart + 86'400'000, 100);
        ASSERT_EQ(seconds.size(), 3u);
        EXPECT_DOUBLE_EQ(*seconds[0].negative, -(7 + 1000.0 * k));  // readings 0 .. 14
        EXPECT_DOUBLE_EQ(*seconds[1].negative, -(22 + 1000.0 * k));  // readings 15 .. 29
        const std::vector<Sample> minutes = store.rows(Trio::Id(k), Tier::Minute, 0, kStart + 86'400'000, 100);
        ASSERT_EQ(minutes.size(), 1u);
        EXPECT_DOUBLE_EQ(*minutes[0].negative, -(19.5 + 1000.0 * k));
        EXPECT_EQ(minutes[0].temperature, 21.5);
    }
}

// A failure stops the members it hits, each with its own message, and
// takes nothing from the others: a full disk hits all of them; a row one
// member's instrument cannot store (here a trigger refuses it, half-way
// through the member's second) stops that member and leaves its earlier
// rows, while the others commit in the same transaction.
TEST_F(RecorderTest, GroupFailuresStopTheMembersTheyHitAndOnlyThose)
{
    struct Case {
        const char* name;
        std::int64_t maxPageCount;
        bool refuseOne;
        std::array<StoreError, 3> errors;
    };
    const Case cases[] = {
        {"full disk", 48, false, {StoreError::Full, StoreError::Full, StoreError::Full}},
        {"one member's rows refused", 0, true, {StoreError::None, StoreError::Io, StoreError::None}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir.path() + "/" + c.name + ".sqlite").toStdString();
        StoreOptions options = Options();
        options.maxPageCount = c.maxPageCount;
        Store store(file, options);
        ASSERT_TRUE(store.isOpen());
        Trio trio(store);
        if (c.refuseOne) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            // Instrument 1's reading 20, the fifth of its second commit.
            EXPECT_EQ(sqlite3_exec(db,
                                   "CREATE TRIGGER refuse BEFORE INSERT ON sample WHEN NEW.neg_x100 = -102000"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }
        for (int i = 0; i < 100'000; ++i) {
            if (c.refuseOne && i == 200) break;
            bool recording = false;
            for (const auto& r : trio.recorders) recording |= r->state() == RecorderState::Recording;
            if (!recording) break;
            trio.step(i);
        }
        trio.group.flush();
        Store reopened(file, Options());
        EXPECT_TRUE(reopened.checkIntegrity());
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const Recorder& r = *trio.recorders[k];
            const bool stops = c.errors[k] != StoreError::None;
            EXPECT_EQ(r.state(), stops ? RecorderState::Stopped : RecorderState::Recording);
            EXPECT_EQ(r.error(), c.errors[k]);
            EXPECT_EQ(trio.failures[k], stops ? 1 : 0);
            EXPECT_GT(r.committedReadings(), 0);
            // What a member was told is committed is in the file, no more.
            EXPECT_EQ(static_cast<std::int64_t>(rawRows(reopened, Trio::Id(k))), r.committedReadings());
        }
        if (c.refuseOne) {
            EXPECT_EQ(trio.recorders[1]->committedReadings(), 16);
            EXPECT_EQ(trio.recorders[0]->committedReadings(), 200);
        }
    }
}
