// The lightning network's flashes in the history: kept with place, kind,
// distance and delivery time, read back by time, pruned like the mill's
// flashes; a file of the previous version gains their table in place. The
// recorder takes them from the feed's bus and commits once a second.
#include "history/network_recorder.h"
#include "history/store.h"
#include "tests/support/sqlite_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace quorel;
using namespace quorel::history;
using quorel::test::Query;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kSecondNs = 1'000'000'000;

class NetworkHistoryTest : public ::testing::Test {
protected:
    std::string path() const { return (dir.path() + "/h/history.sqlite").toStdString(); }
    StoreOptions options()
    {
        StoreOptions o;
        o.nowUtcMs = [this] { return now; };
        return o;
    }
    std::int64_t count() { return std::stoll(Query(path(), "SELECT count(*) FROM network_flash").at(0)); }

    QTemporaryDir dir;
    std::int64_t now = kStart + kDay;
};

NetworkFlash Flash(std::int64_t offsetMs, double lat, double lon, NetworkFlashKind kind = NetworkFlashKind::Ground)
{
    NetworkFlash f;
    f.timeUtcNs = (kStart + offsetMs) * 1'000'000 + 123'456;  // below the ms: cut
    f.receivedUtcNs = (kStart + offsetMs + 2500) * 1'000'000;
    f.latitude = lat;
    f.longitude = lon;
    f.kind = kind;
    return f;
}

}  // namespace

// Valid flashes kept exactly, out-of-range ones left out while the rest of
// the batch is kept; the view in UTC; a version-4 file gains the table and
// keeps what it held; retention as the mill's flashes (full-rate days), not
// as the alarm log.
TEST_F(NetworkHistoryTest, FlashesAreKeptQueriedPrunedAndAVersion4FileGainsThem)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    {
        Store store(path(), options());
        ASSERT_TRUE(store.upsertAlarm({"Mill A", "warning", kStart, kStart + 1000, 2, std::nullopt}));
        ASSERT_TRUE(store.addFlash({"Mill A", kStart + 100, -1.5, "near"}));
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP VIEW v_network_flashes; DROP TABLE network_flash; PRAGMA user_version=4;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    {
        Store store(path(), options());
        ASSERT_TRUE(store.isOpen());
        EXPECT_EQ(store.alarms("Mill A", 0, kStart + kDay).size(), 1u);
        EXPECT_EQ(store.flashes("Mill A", 0, kStart + kDay).size(), 1u);
        const std::vector<NetworkFlashEntry> batch = {
            {kStart + 9000, kStart + 9400, 48.1, 11.5, "cloud", 12.25},
            {kStart + 500, kStart + 800, 48.2, 11.6, "ground", 3.5},
            {kStart + 700, kStart + 900, -33.9, 151.2, "unknown", std::nullopt},
            // Left out: a kind unknown to the table, a place off the Earth,
            // no number, a time before 1970, a distance longer than any.
            {kStart + 1, kStart + 2, 48.0, 11.0, "sprite", 1.0},
            {kStart + 2, kStart + 3, 91.0, 11.0, "ground", 1.0},
            {kStart + 3, kStart + 4, 48.0, NAN, "ground", 1.0},
            {-5, kStart + 4, 48.0, 11.0, "ground", 1.0},
            {kStart + 4, kStart + 5, 48.0, 11.0, "ground", 30000.0},
        };
        ASSERT_TRUE(store.addNetworkFlashes(batch));
        EXPECT_TRUE(store.addNetworkFlashes({}));
        const std::vector<NetworkFlashEntry> early = store.networkFlashes(kStart, kStart + 1000);
        ASSERT_EQ(early.size(), 2u);
        EXPECT_EQ(early[0].utcMs, kStart + 500);
        EXPECT_EQ(early[0].receivedUtcMs, kStart + 800);
        EXPECT_EQ(early[0].kind, "ground");
        EXPECT_DOUBLE_EQ(early[0].latitude, 48.2);
        EXPECT_EQ(early[0].distanceKm, 3.5);
        EXPECT_EQ(early[1].distanceKm, std::nullopt);
        EXPECT_EQ(store.networkFlashes(kStart, kStart + kDay, 1).size(), 1u) << "the limit holds";
    }
    EXPECT_EQ(Query(path(), "PRAGMA user_version"), std::vector<std::string>{std::to_string(kSchemaVersion)});
    EXPECT_EQ(Query(path(), "SELECT time_utc, time_ms, latitude, longitude, kind, distance_km, received_utc"
                            " FROM v_network_flashes ORDER BY time_ms"),
              (std::vector<std::string>{
                  "2023-11-14T22:13:20.500Z|1700000000500|48.2|11.6|ground|3.5|2023-11-14T22:13:20.800Z",
                  "2023-11-14T22:13:20.700Z|1700000000700|-33.9|151.2|unknown|NULL|2023-11-14T22:13:20.900Z",
                  "2023-11-14T22:13:29.000Z|1700000009000|48.1|11.5|cloud|12.25|2023-11-14T22:13:29.400Z"}));

    // Pruned in bounded slices once past the full-rate days.
    now = kStart + 6 * kDay;
    {
        Store store(path(), options());
        while (store.pruneSlice(1000)) {
        }
        EXPECT_EQ(store.networkFlashes(0, kStart + kDay).size(), 3u) << "within the full-rate days";
    }
    now = kStart + 8 * kDay;
    Store store(path(), options());
    EXPECT_TRUE(store.pruneSlice(1)) << "one row a slice: the mill's flash first";
    EXPECT_EQ(count(), 3);
    EXPECT_TRUE(store.pruneSlice(1));
    EXPECT_EQ(count(), 2);
    while (store.pruneSlice(1000)) {
    }
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(store.alarms("Mill A", 0, kStart + kDay).size(), 1u) << "the alarm log lasts longer";
}

// From the feed's bus: buffered until a second has passed on the clock the
// program passes in, then one transaction; a full buffer commits at once;
// what waits is written when the recorder goes. Times cut to the ms, the
// kind as its key, the distance from the function given.
TEST_F(NetworkHistoryTest, RecorderTakesTheBusAndCommitsOnceASecond)
{
    LightningBus bus;
    {
        Store store(path(), options());
        NetworkRecorder recorder(store, [](double lat, double) -> std::optional<double> {
            if (lat < 0) return std::nullopt;  // as without a position
            return lat - 40.0;
        });
        bus.subscribe(&recorder);
        const std::int64_t t0 = 5 * kSecondNs;
        recorder.pass(t0);
        bus.flash(Flash(0, 48.5, 11.0));
        bus.flash(Flash(10, -30.0, 150.0, NetworkFlashKind::Cloud));
        bus.status({FeedState::Live, kStart, ""});
        recorder.pass(t0 + kSecondNs / 2);
        EXPECT_EQ(recorder.commits(), 0);
        EXPECT_EQ(recorder.buffered(), 2u);
        recorder.pass(t0 + kSecondNs);
        EXPECT_EQ(recorder.commits(), 1);
        EXPECT_EQ(recorder.buffered(), 0u);
        recorder.pass(t0 + 3 * kSecondNs);
        EXPECT_EQ(recorder.commits(), 1) << "nothing waiting, nothing written";
        EXPECT_EQ(Query(path(), "SELECT time_ms, kind, distance_km, received_utc FROM v_network_flashes ORDER BY time_ms"),
                  (std::vector<std::string>{"1700000000000|ground|8.5|2023-11-14T22:13:22.500Z",
                                            "1700000000010|cloud|NULL|2023-11-14T22:13:22.510Z"}));

        // A burst fills the buffer: committed from within the delivery.
        for (std::size_t i = 0; i < NetworkRecorder::kMaxBuffered; ++i)
            bus.flash(Flash(1000 + static_cast<std::int64_t>(i), 47.0, 10.0));
        EXPECT_EQ(recorder.commits(), 2);
        EXPECT_EQ(recorder.buffered(), 0u);
        bus.flash(Flash(5000, 47.0, 10.0, NetworkFlashKind::Unknown));
        EXPECT_EQ(count(), 2 + static_cast<std::int64_t>(NetworkRecorder::kMaxBuffered));
        bus.unsubscribe(&recorder);
    }
    EXPECT_EQ(count(), 3 + static_cast<std::int64_t>(NetworkRecorder::kMaxBuffered)) << "the last one at the end";
    EXPECT_EQ(Query(path(), "SELECT kind, distance_km FROM v_network_flashes WHERE time_ms = 1700000005000"),
              std::vector<std::string>{"unknown|7.0"});
}

// A disk that fills stops the recorder for good; a store that could not
// open leaves it stopped from the start. The bus goes on delivering.
TEST_F(NetworkHistoryTest, FullDiskOrUnusableStoreStopsTheRecorder)
{
    {
        StoreOptions limited = options();
        limited.maxPageCount = 48;  // 192 KiB
        Store store(path(), limited);
        ASSERT_TRUE(store.isOpen());
        NetworkRecorder recorder(store);
        LightningBus bus;
        bus.subscribe(&recorder);
        std::int64_t clock = 0;
        for (int i = 0; i < 20000 && recorder.state() == RecorderState::Recording; ++i) {
            bus.flash(Flash(i, 45.0 + (i % 1000) * 0.001, 9.0 + i * 0.0001));
            recorder.pass(clock += kSecondNs / 10);
        }
        EXPECT_EQ(recorder.state(), RecorderState::Stopped);
        EXPECT_EQ(recorder.error(), StoreError::Full);
        const std::int64_t kept = recorder.committedFlashes();
        EXPECT_GT(kept, 0);
        bus.flash(Flash(99999, 45.0, 9.0));
        recorder.flush();
        EXPECT_EQ(recorder.buffered(), 0u);
        EXPECT_EQ(recorder.committedFlashes(), kept);
    }
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Store nowhere((dir.path() + "/file/history.sqlite").toStdString(), options());
    NetworkRecorder stopped(nowhere);
    EXPECT_EQ(stopped.state(), RecorderState::Stopped);
    EXPECT_EQ(stopped.error(), StoreError::CannotOpen);
    stopped.onNetworkFlash(Flash(0, 45.0, 9.0));
    EXPECT_EQ(stopped.buffered(), 0u);
}
