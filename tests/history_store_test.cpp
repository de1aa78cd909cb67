// The history database: instruments kept apart, sessions and gaps, summaries
// equal to what they summarise on every table, retention, a newer program's
// file left alone, the alarm log.
#include "history/retention_settings.h"
#include "history/store.h"
#include "tests/support/sqlite_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>

using namespace quorel::history;
using quorel::test::Query;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
constexpr std::int64_t kDay = 86'400'000;

class StoreTest : public ::testing::Test {
protected:
    std::string path() const { return (dir.path() + "/h/history.sqlite").toStdString(); }
    StoreOptions options()
    {
        StoreOptions o;
        o.nowUtcMs = [this] { return now; };
        return o;
    }

    QTemporaryDir dir;
    std::int64_t now = kStart + kDay;
};

struct Fed {
    std::int64_t session;
    Sample sample;
};

// `v` on the instrument's grid of `steps` per unit, as the store keeps it.
double OnGrid(double v, int steps) { return std::round(v * steps) / steps; }

// Readings of a few sessions over ~8 hours, 0.3..2.5 s apart, climate on
// every fifth; committed 40 at a time like a recorder does.
std::vector<Fed> FeedSessions(Store& store, const std::string& identity, double offset, std::mt19937& rng)
{
    std::vector<Fed> fed;
    std::uniform_int_distribution<int> step(300, 2500);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::int64_t t = kStart + 1234;
    for (int s = 0; s < 3; ++s) {
        const std::int64_t session = store.beginSession(identity, "port", t);
        EXPECT_NE(session, 0);
        std::vector<Sample> batch;
        for (int i = 0; i < 4000; ++i) {
            Sample x;
            x.utcMs = t;
            x.negative = OnGrid(offset + noise(rng), 100);
            x.negativeState = i % 7 == 0 ? 2 : 1;
            if (i % 11 != 0) x.positive = OnGrid(offset + 50 + noise(rng), 100);  // some "no reading"
            x.positiveState = 0;
            x.discharge = OnGrid(std::abs(noise(rng)), 10);
            if (i % 5 == 0) {
                x.temperature = OnGrid(20 + noise(rng), 10);
                x.humidity = OnGrid(45 + noise(rng), 10);
                x.usbVoltage = 5.0;
            }
            batch.push_back(x);
            fed.push_back({session, x});
            if (batch.size() == 40) {
                EXPECT_TRUE(store.append(session, batch));
                batch.clear();
            }
            t += step(rng);
        }
        EXPECT_TRUE(store.append(session, batch));
        EXPECT_TRUE(store.endSession(session, t, SessionEnd::Closed));
        t += 20 * 60 * 1000;  // a 20-minute gap before the next session
    }
    return fed;
}

void Add(Stats& st, const std::optional<double>& v)
{
    if (!v) return;
    st.min = st.count == 0 ? *v : std::min(st.min, *v);
    st.max = st.count == 0 ? *v : std::max(st.max, *v);
    st.sum += *v;
    ++st.count;
}

}  // namespace

TEST_F(StoreTest, DefaultPathFollowsXdgDataHome)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(DefaultStorePath(), "/srv/data/Kelmo/Quorel/history.sqlite");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(DefaultStorePath(), "/home/op/.local/share/Kelmo/Quorel/history.sqlite");
    if (old != nullptr)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

// Every table's buckets hold exactly the min, max, sum and count of the
// readings they cover, per session; the two instruments never mix; the
// span picks the table.
TEST_F(StoreTest, SummariesMatchTheReadingsOfEveryTable)
{
    Store store(path(), options());
    ASSERT_TRUE(store.isOpen());
    std::mt19937 rng(7);
    const std::vector<Fed> a = FeedSessions(store, "Mill A 1.0", 0.0, rng);
    const std::vector<Fed> b = FeedSessions(store, "Mill B 1.0", 1000.0, rng);
    EXPECT_EQ(store.instruments(), (std::vector<std::string>{"Mill A 1.0", "Mill B 1.0"}));
    now = a.back().sample.utcMs + 60'000;

    struct Case {
        std::int64_t from, to;
        int maxRows;
        Tier tier;
    };
    const std::int64_t first = a.front().sample.utcMs;
    const Case cases[] = {
        {first, first + 10 * 60'000, 100000, Tier::Raw},
        {first + 30'000, first + 2 * 3'600'000, 1000, Tier::Second},
        {first - 3 * 3'600'000, now, 200, Tier::Minute},
        {now - 15 * kDay, now, 2000, Tier::TenMinutes},
        {now - 15 * kDay, now, 300, Tier::Hour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tier));
        const RangeResult r = store.range("Mill A 1.0", c.from, c.to, c.maxRows);
        EXPECT_EQ(r.tier, c.tier);
        EXPECT_LE(r.rows.size(), static_cast<std::size_t>(c.maxRows) + 6);  // + session splits
        // Reference: the fed readings of A grouped by (bucket, session); a
        // summary bucket starting before `from` covers the whole bucket.
        const std::int64_t step = std::max<std::int64_t>(1, TierStepMs(r.tier));
        const std::int64_t bucket = std::max<std::int64_t>(1, r.bucketMs);
        const std::int64_t lo = c.from - c.from % step;
        std::map<std::pair<std::int64_t, std::int64_t>, Bucket> expect;
        for (const Fed& f : a) {
            const std::int64_t t = f.sample.utcMs;
            if (t < lo || t > c.to) continue;
            if (r.tier != Tier::Raw && t - t % step > c.to) continue;
            Bucket& e = expect[{t / bucket, f.session}];
            if (e.readings == 0) e.firstMs = t;
            e.lastMs = t;
            ++e.readings;
            Add(e.values[kNegative], f.sample.negative);
            Add(e.values[kPositive], f.sample.positive);
            Add(e.values[kDischarge], f.sample.discharge);
            Add(e.values[kTemperature], f.sample.temperature);
            Add(e.values[kHumidity], f.sample.humidity);
            Add(e.values[kUsbVoltage], f.sample.usbVoltage);
            e.worstState[0] = std::max(e.worstState[0].value_or(0), *f.sample.negativeState);
        }
        ASSERT_EQ(r.rows.size(), expect.size());
        std::int64_t previousLast = 0;
        for (const Bucket& got : r.rows) {
            const auto it = expect.find({got.firstMs / bucket, got.session});
            ASSERT_NE(it, expect.end());
            const Bucket& e = it->second;
            EXPECT_EQ(got.firstMs, e.firstMs);
            EXPECT_EQ(got.lastMs, e.lastMs);
            EXPECT_EQ(got.readings, e.readings);
            EXPECT_GT(got.firstMs, previousLast);  // time order
            previousLast = got.lastMs;
            EXPECT_EQ(got.worstState[0], e.worstState[0]);
            for (int v = 0; v < kValueCount; ++v) {
                EXPECT_EQ(got.values[v].count, e.values[v].count) << v;
                if (e.values[v].count == 0) continue;
                EXPECT_DOUBLE_EQ(got.values[v].min, e.values[v].min) << v;
                EXPECT_DOUBLE_EQ(got.values[v].max, e.values[v].max) << v;
                EXPECT_NEAR(got.values[v].sum, e.values[v].sum, 1e-9 * std::abs(e.values[v].sum) + 1e-9) << v;
            }
            // B's values (offset 1000) never show up under A.
            EXPECT_LT(got.values[kNegative].max, 500.0);
        }
    }
}

// A session's end and the next one's start bound a gap that no bucket
// crosses, at any zoom.
TEST_F(StoreTest, GapsBetweenSessionsStayGaps)
{
    Store store(path(), options());
    std::mt19937 rng(3);
    const std::vector<Fed> a = FeedSessions(store, "Mill A", 0.0, rng);
    now = a.back().sample.utcMs + 1000;
    const std::vector<SessionInfo> sessions = store.sessions("Mill A", kStart, now);
    ASSERT_EQ(sessions.size(), 3u);
    for (const SessionInfo& s : sessions) {
        EXPECT_EQ(s.end, SessionEnd::Closed);
        ASSERT_TRUE(s.endMs.has_value());
    }
    for (int maxRows : {50, 400, 5000}) {
        const RangeResult r = store.range("Mill A", kStart, now, maxRows);
        ASSERT_FALSE(r.rows.empty());
        for (const Bucket& row : r.rows) {
            const auto in = std::find_if(sessions.begin(), sessions.end(), [&](const SessionInfo& s) {
                return s.id == row.session && row.firstMs >= s.startMs && row.lastMs <= *s.endMs;
            });
            EXPECT_NE(in, sessions.end()) << maxRows << " row at " << row.firstMs;
        }
    }
}

TEST_F(StoreTest, ProgramKilledLeavesSessionsThatEndAtTheirLastReading)
{
    {
        Store store(path(), options());
        const std::int64_t s = store.beginSession("Mill", "p", kStart);
        Sample x;
        x.utcMs = kStart + 5000;
        x.negative = 1;
        ASSERT_TRUE(store.append(s, {x}));
        // no endSession: the program "died"
    }
    Store again(path(), options());
    const std::vector<SessionInfo> s = again.sessions("Mill", kStart, kStart + 10000);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].end, SessionEnd::ProgramStopped);
    EXPECT_EQ(s[0].endMs, kStart + 5000);
}

TEST_F(StoreTest, RetentionPrunesInBoundedSlicesAndFallsBackToSummaries)
{
    Store store(path(), options());
    const std::int64_t s = store.beginSession("Mill", "p", kStart);
    std::vector<Sample> batch;
    for (int i = 0; i < 3000; ++i) {
        Sample x;
        x.utcMs = kStart + i * 100;
        x.negative = i;
        batch.push_back(x);
    }
    ASSERT_TRUE(store.append(s, batch));
    const std::int64_t to = kStart + 300'000;
    EXPECT_EQ(store.finestTierFrom(kStart), Tier::Raw);

    now = kStart + 8 * kDay;  // past the 7 full-rate days
    EXPECT_EQ(store.finestTierFrom(kStart), Tier::Minute);
    EXPECT_TRUE(store.pruneSlice(1000));  // more to do
    EXPECT_EQ(store.rows("Mill", Tier::Raw, 0, to, 10000).size(), 2000u);
    int slices = 1;
    while (store.pruneSlice(1000) && slices < 100) ++slices;
    EXPECT_LE(slices, 6);
    EXPECT_TRUE(store.rows("Mill", Tier::Raw, 0, to, 10000).empty());
    EXPECT_TRUE(store.rows("Mill", Tier::Second, 0, to, 10000).empty());
    const std::vector<Sample> minutes = store.rows("Mill", Tier::Minute, 0, to, 10000);
    ASSERT_EQ(minutes.size(), 6u);  // kStart is 20 s into a minute: 5 min + part of a 6th
    const RangeResult r = store.range("Mill", kStart, to, 100);
    EXPECT_EQ(r.tier, Tier::Minute);
    ASSERT_FALSE(r.rows.empty());
    EXPECT_EQ(r.rows.front().values[kNegative].min, 0.0);
    EXPECT_EQ(r.rows.back().values[kNegative].max, 2999.0);
}

TEST_F(StoreTest, NewerProgramsDatabaseIsRefusedAndLeftUnchanged)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE future(x); INSERT INTO future VALUES (42); PRAGMA user_version=" +
                            std::to_string(kSchemaVersion + 1) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QFile file(QString::fromStdString(path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    Store store(path(), options());
    EXPECT_FALSE(store.isOpen());
    EXPECT_EQ(store.error(), StoreError::NewerVersion);
    EXPECT_EQ(store.beginSession("Mill", "p", kStart), 0);
    std::set<std::string> texts;
    for (int language = 0; language < 3; ++language) {
        const std::string text = store.errorText(language);
        EXPECT_NE(text.find(path()), std::string::npos) << text;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 3u);

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path() + "-wal")));
}

namespace {

// A database as the first version of the program wrote it: REAL values, the
// negative field as the instrument reports it (its size), the climate beside
// each reading, summaries with the same layout for every period.
void WriteVersion1File(const std::string& path, std::int64_t t0)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* stems[] = {"neg", "pos", "dis", "temp", "hum", "usb"};
    std::string sql =
        "CREATE TABLE instrument(id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE);"
        "CREATE TABLE session(id INTEGER PRIMARY KEY, instrument INTEGER NOT NULL, start_ms INTEGER NOT NULL,"
        " last_ms INTEGER NOT NULL, end_ms INTEGER, end_reason INTEGER NOT NULL DEFAULT 0, port TEXT NOT NULL);"
        "CREATE INDEX session_by_time ON session(instrument, start_ms);"
        "CREATE TABLE sample(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL, session INTEGER NOT NULL,"
        " neg REAL, neg_state INTEGER, pos REAL, pos_state INTEGER, dis REAL, dis_state INTEGER,"
        " temp REAL, hum REAL, usb REAL, PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;"
        "CREATE TABLE alarm(instrument INTEGER NOT NULL, kind TEXT NOT NULL, start_ms INTEGER NOT NULL,"
        " end_ms INTEGER, peak REAL NOT NULL, ack_ms INTEGER, PRIMARY KEY(instrument, kind, start_ms)) WITHOUT ROWID;";
    std::string columns = "n INTEGER NOT NULL, first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL";
    std::string aggregates = "count(*), min(t_ms), max(t_ms)";
    for (int v = 0; v < 6; ++v) {
        const std::string n = stems[v];
        columns += ", " + n + "_n INTEGER, " + n + "_min REAL, " + n + "_max REAL, " + n + "_sum REAL";
        aggregates += ", count(" + n + "), min(" + n + "), max(" + n + "), total(" + n + ")";
        if (v < 3) {
            columns += ", " + n + "_state INTEGER";
            aggregates += ", max(" + n + "_state)";
        }
    }
    const std::pair<const char*, int> tables[] = {
        {"summary_s", 1000}, {"summary_m", 60'000}, {"summary_10m", 600'000}, {"summary_h", 3'600'000}};
    for (const auto& [table, step] : tables)
        sql += std::string("CREATE TABLE ") + table +
               "(instrument INTEGER NOT NULL, bucket_ms INTEGER NOT NULL, session INTEGER NOT NULL, " + columns +
               ", PRIMARY KEY(instrument, bucket_ms, session)) WITHOUT ROWID;";
    const std::string t = std::to_string(t0);
    sql += "INSERT INTO instrument VALUES (1, 'Mill 1');"
           "INSERT INTO session VALUES (1, 1, " + t + ", " + t + " + 200, " + t + " + 300, 1, 'ttyUSB0');"
           "INSERT INTO sample VALUES (1, " + t + " + 100, 1, 3.58, 2, 1.2, 0, 0.5, 1, 21.4, 45.0, 5.02);"
           "INSERT INTO sample VALUES (1, " + t + " + 200, 1, 1.24, 1, 1.3, 0, 0.0, 0, NULL, NULL, NULL);"
           "INSERT INTO alarm VALUES (1, 'negativeField.high', " + t + " + 100, NULL, -3.59, NULL);";
    for (const auto& [table, step] : tables) {
        const std::string b = "t_ms - t_ms % " + std::to_string(step);
        sql += std::string("INSERT INTO ") + table + " SELECT instrument, " + b + ", session, " + aggregates +
               " FROM sample GROUP BY " + b + ", session;";
    }
    sql += "PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

// A file of the first version opens converted in place: every reading,
// summary, session and alarm kept, the negative field now negative like the
// alarm peaks, and the views readable.
TEST_F(StoreTest, FirstVersionFileIsConvertedInPlaceWithNothingLost)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    WriteVersion1File(path(), kStart);
    now = kStart + 60'000;
    {
        Store store(path(), options());
        ASSERT_TRUE(store.isOpen());
        EXPECT_EQ(store.error(), StoreError::None);
        const std::vector<Sample> raw = store.rows("Mill 1", Tier::Raw, 0, kStart + 1000, 10);
        ASSERT_EQ(raw.size(), 2u);
        EXPECT_EQ(raw[0].negative, -3.58);
        EXPECT_EQ(raw[0].negativeState, 2);
        EXPECT_EQ(raw[0].positive, 1.2);
        EXPECT_EQ(raw[0].discharge, 0.5);
        EXPECT_EQ(raw[0].dischargeState, 1);
        EXPECT_EQ(raw[0].temperature, 21.4);
        EXPECT_EQ(raw[0].humidity, 45.0);
        EXPECT_EQ(raw[0].usbVoltage, 5.02);
        EXPECT_EQ(raw[1].negative, -1.24);
        EXPECT_FALSE(raw[1].temperature.has_value());
        for (Tier tier : {Tier::Second, Tier::Minute, Tier::TenMinutes, Tier::Hour}) {
            SCOPED_TRACE(static_cast<int>(tier));
            const std::int64_t step = TierStepMs(tier);
            const std::vector<Sample> mean = store.rows("Mill 1", tier, kStart - step, kStart + step, 10);
            ASSERT_EQ(mean.size(), 1u);
            EXPECT_DOUBLE_EQ(*mean[0].negative, -2.41);
            EXPECT_EQ(mean[0].negativeState, 2);
            EXPECT_DOUBLE_EQ(*mean[0].temperature, 21.4);
        }
        const RangeResult minutes = store.range("Mill 1", kStart - 3'600'000, kStart + 3'600'000, 100);
        ASSERT_EQ(minutes.rows.size(), 1u);
        EXPECT_EQ(minutes.rows[0].values[kNegative].min, -3.58);
        EXPECT_EQ(minutes.rows[0].values[kNegative].max, -1.24);
        EXPECT_EQ(minutes.rows[0].firstMs, kStart + 100);
        EXPECT_EQ(minutes.rows[0].lastMs, kStart + 200);
        const std::vector<SessionInfo> sessions = store.sessions("Mill 1", 0, kStart + kDay);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].end, SessionEnd::Closed);
        EXPECT_EQ(sessions[0].port, "ttyUSB0");
        const std::vector<AlarmLogEntry> alarms = store.alarms("Mill 1", 0, kStart + kDay);
        ASSERT_EQ(alarms.size(), 1u);
        EXPECT_EQ(alarms[0].peak, -3.59);
    }
    EXPECT_EQ(Query(path(), "PRAGMA user_version"), std::vector<std::string>{std::to_string(kSchemaVersion)});
    EXPECT_EQ(Query(path(), "SELECT instrument, session, time_utc, negative_field_kv_per_m, negative_field_state,"
                            " positive_field_kv_per_m, discharge, temperature_c, humidity_percent, usb_voltage_v"
                            " FROM v_readings ORDER BY time_ms"),
              (std::vector<std::string>{"Mill 1|1|2023-11-14T22:13:20.100Z|-3.58|2|1.2|0.5|21.4|45.0|5.02",
                                        "Mill 1|1|2023-11-14T22:13:20.200Z|-1.24|1|1.3|0.0|NULL|NULL|NULL"}));
    EXPECT_EQ(Query(path(), "SELECT session, start_utc, end_utc, end_reason, port FROM v_sessions"),
              std::vector<std::string>{"1|2023-11-14T22:13:20.000Z|2023-11-14T22:13:20.300Z|closed|ttyUSB0"});
    EXPECT_EQ(Query(path(), "SELECT period_s, readings, first_utc, negative_field_min_kv_per_m,"
                            " negative_field_mean_kv_per_m, negative_field_max_kv_per_m, negative_field_worst_state,"
                            " temperature_mean_c FROM v_summaries ORDER BY period_s"),
              (std::vector<std::string>{"1|2|2023-11-14T22:13:20.100Z|-3.58|-2.41|-1.24|2|21.4",
                                        "60|2|2023-11-14T22:13:20.100Z|-3.58|-2.41|-1.24|2|21.4",
                                        "600|2|2023-11-14T22:13:20.100Z|-3.58|-2.41|-1.24|2|21.4",
                                        "3600|2|2023-11-14T22:13:20.100Z|-3.58|-2.41|-1.24|2|21.4"}));
    EXPECT_EQ(Query(path(), "SELECT kind, start_utc, end_utc, peak FROM v_alarms"),
              std::vector<std::string>{"negativeField.high|2023-11-14T22:13:20.100Z|NULL|-3.59"});
}

// Flashes: kept with their sign to 0.01 kV/m and their class, read back by
// instrument and time, pruned with the readings; a file of version 2 gains
// the table and its view in place, keeping what it held.
TEST_F(StoreTest, FlashesAreKeptLikeTheReadingsAndAVersion2FileGainsThem)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    {
        Store store(path(), options());
        ASSERT_TRUE(store.upsertAlarm({"Mill A", "warning", kStart, kStart + 1000, 2, std::nullopt}));
    }
    // Back to version 2 as that program left it: no flash table, no view.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP VIEW v_flashes; DROP TABLE flash; DROP VIEW v_site_alarms; DROP TABLE site_alarm;"
                                   " DROP TABLE station_instrument; DROP VIEW v_network_flashes; DROP TABLE network_flash;"
                                   " PRAGMA user_version=2;", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    {
        Store store(path(), options());
        ASSERT_TRUE(store.isOpen());
        EXPECT_EQ(store.alarms("Mill A", 0, kStart + kDay).size(), 1u);
        ASSERT_TRUE(store.addFlash({"Mill A", kStart + 500, -1.234, "near"}));
        ASSERT_TRUE(store.addFlash({"Mill A", kStart + 9000, 0.31, "medium"}));
        ASSERT_TRUE(store.addFlash({"Mill B", kStart + 700, 0.05, "distant"}));
        EXPECT_FALSE(store.addFlash({"Mill A", kStart, 1.0, "far"}));
        EXPECT_FALSE(store.addFlash({"Mill A", kStart, NAN, "near"}));
        EXPECT_FALSE(store.addFlash({"Mill A", -1, 1.0, "near"}));
        const std::vector<FlashEntry> a = store.flashes("Mill A", kStart, kStart + 1000);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_DOUBLE_EQ(a[0].stepKvPerM, -1.23);
        EXPECT_EQ(a[0].distance, "near");
        EXPECT_EQ(store.flashes("Mill A", 0, kStart + kDay).size(), 2u);
    }
    EXPECT_EQ(Query(path(), "PRAGMA user_version"), std::vector<std::string>{std::to_string(kSchemaVersion)});
    EXPECT_EQ(Query(path(), "SELECT instrument, time_utc, time_ms, step_kv_per_m, distance FROM v_flashes"
                            " ORDER BY time_ms"),
              (std::vector<std::string>{"Mill A|2023-11-14T22:13:20.500Z|1700000000500|-1.23|near",
                                        "Mill B|2023-11-14T22:13:20.700Z|1700000000700|0.05|distant",
                                        "Mill A|2023-11-14T22:13:29.000Z|1700000009000|0.31|medium"}));
    now = kStart + 8 * kDay;  // past the 7 full-rate days
    Store store(path(), options());
    while (store.pruneSlice(1000)) {
    }
    EXPECT_TRUE(store.flashes("Mill A", 0, kStart + kDay).empty());
    EXPECT_EQ(store.alarms("Mill A", 0, kStart + kDay).size(), 1u);  // the alarm log lasts longer
}

TEST_F(StoreTest, ForeignDatabaseAndUnusableLocationAreRefused)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Store foreign(path(), options());
    EXPECT_EQ(foreign.error(), StoreError::Damaged);
    EXPECT_FALSE(foreign.isOpen());

    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Store nowhere((dir.path() + "/file/history.sqlite").toStdString(), options());
    EXPECT_EQ(nowhere.error(), StoreError::CannotOpen);
    EXPECT_FALSE(nowhere.isOpen());
}

TEST_F(StoreTest, AlarmLogUpsertsByInstrumentKindAndStart)
{
    Store store(path(), options());
    AlarmLogEntry e{"Mill A", "field-high", kStart, std::nullopt, 12.5, std::nullopt};
    ASSERT_TRUE(store.upsertAlarm(e));
    ASSERT_TRUE(store.upsertAlarm({"Mill B", "field-high", kStart, std::nullopt, 99, std::nullopt}));
    ASSERT_TRUE(store.upsertAlarm({"Mill A", "discharge", kStart + 10, kStart + 20, 3, std::nullopt}));
    e.endUtcMs = kStart + 60'000;
    e.peak = 14.0;
    e.acknowledgedUtcMs = kStart + 30'000;
    ASSERT_TRUE(store.upsertAlarm(e));  // same key: updated, not added

    const std::vector<AlarmLogEntry> all = store.alarms("Mill A", kStart - 1000, kStart + kDay);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, "field-high");
    EXPECT_EQ(all[0].endUtcMs, kStart + 60'000);
    EXPECT_EQ(all[0].peak, 14.0);
    EXPECT_EQ(all[0].acknowledgedUtcMs, kStart + 30'000);
    EXPECT_EQ(all[1].kind, "discharge");
    // Only alarms overlapping the range.
    const std::vector<AlarmLogEntry> late = store.alarms("Mill A", kStart + 30, kStart + 40);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].kind, "field-high");
    EXPECT_TRUE(store.alarms("Mill C", 0, kStart + kDay).empty());
    EXPECT_FALSE(store.upsertAlarm({"Mill A", "x", -5, std::nullopt, 1, std::nullopt}));
    EXPECT_FALSE(store.upsertAlarm({"Mill A", "x", kStart, std::nullopt, NAN, std::nullopt}));
}

// The site console's alarms are the site's, not an instrument's: they are
// kept apart, listed in the alarm log, and no instrument appears for them.
// A file of version 3 (the site warning under an "instrument" named after
// the site) has them moved in place.
TEST_F(StoreTest, SiteAlarmsHaveTheirOwnPlaceAndAVersion3FileMovesThem)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    {
        Store store(path(), options());
        ASSERT_NE(store.beginSession("Mill A", "/dev/ttyUSB0", kStart), 0);
        ASSERT_TRUE(store.upsertAlarm({"Mill A", "station", kStart + 5, kStart + 9, 0, std::nullopt}));
        ASSERT_TRUE(store.upsertAlarm({"quorel", "siteWarning", kStart, kStart + 1000, 3, kStart + 10}));
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP VIEW v_site_alarms; DROP TABLE site_alarm; DROP TABLE station_instrument;"
                                   " DROP VIEW v_network_flashes; DROP TABLE network_flash; PRAGMA user_version=3;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Store store(path(), options());
    ASSERT_TRUE(store.isOpen());
    ASSERT_TRUE(store.upsertAlarm({"Mill B", "station", kStart + 20, std::nullopt, 0, std::nullopt, "quorel"}));
    ASSERT_TRUE(store.upsertAlarm({"Mill B", "station", kStart + 20, kStart + 30, 0, kStart + 25, "quorel"}));
    EXPECT_EQ(store.instruments(), std::vector<std::string>{"Mill A"}) << "only instruments with readings";
    EXPECT_TRUE(store.alarms("quorel", 0, kStart + kDay).empty());

    const std::vector<AlarmLogEntry> log = store.alarmLog(0, kStart + kDay);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, "siteWarning");
    EXPECT_EQ(log[0].site, "quorel");
    EXPECT_EQ(log[0].instrument, "");
    EXPECT_EQ(log[0].acknowledgedUtcMs, kStart + 10);
    EXPECT_EQ(log[1].instrument, "Mill A");
    EXPECT_EQ(log[1].site, "");
    EXPECT_EQ(log[2].instrument, "Mill B");
    EXPECT_EQ(log[2].endUtcMs, kStart + 30) << "updated in place";
    EXPECT_EQ(Query(path(), "SELECT site, kind, station, start_utc, end_utc, peak FROM v_site_alarms ORDER BY start_utc"),
              (std::vector<std::string>{"quorel|siteWarning|NULL|2023-11-14T22:13:20.000Z|2023-11-14T22:13:21.000Z|3.0",
                                        "quorel|station|Mill B|2023-11-14T22:13:20.020Z|2023-11-14T22:13:20.030Z|0.0"}));
    EXPECT_EQ(Query(path(), "SELECT count(*) FROM v_alarms WHERE kind = 'siteWarning'"),
              std::vector<std::string>{"0"});

    now = kStart + 400 * kDay;  // past every retention
    while (store.pruneSlice(1000)) {
    }
    EXPECT_TRUE(store.alarmLog(0, kStart + kDay).empty());
}

// Two stations answering with one identity: the one first recorded keeps
// the identity, the other "<identity> @ <station>", whichever connects
// first from then on.
TEST_F(StoreTest, AStationKeepsTheNameItWasFirstRecordedUnder)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/h"));
    {
        Store store(path(), options());
        EXPECT_EQ(store.stationInstrument("north", "Quorel SN 007"), "Quorel SN 007");
        EXPECT_EQ(store.stationInstrument("south", "Quorel SN 007"), "Quorel SN 007 @ south");
        EXPECT_EQ(store.stationInstrument("north", "Quorel SN 009"), "Quorel SN 009") << "another instrument at the station";
    }
    Store store(path(), options());
    EXPECT_EQ(store.stationInstrument("south", "Quorel SN 007"), "Quorel SN 007 @ south");
    EXPECT_EQ(store.stationInstrument("north", "Quorel SN 007"), "Quorel SN 007");
}

// [History] keepDays and fullRateDays: whole days in range, else the default
// with a line for the log; full rate never outlasts the summaries.
TEST(RetentionSettings, WholeDaysInRangeElseTheDefaultAndAProblem)
{
    struct Case {
        const char* keep;  // nullptr: key absent
        const char* full;
        int keepDays, fullRateDays;
        std::size_t problems;
    };
    const Case cases[] = {
        {nullptr, nullptr, 365, 7, 0},
        {"30", "2", 30, 2, 0},
        {" 3650 ", "365", 3650, 365, 0},
        {"3", nullptr, 3, 3, 0},      // the default full rate, cut to what is kept
        {"3", "7", 3, 3, 1},          // longer than kept: refused
        {"abc", "1", 365, 1, 1},
        {"0", nullptr, 365, 7, 1},
        {"3651", nullptr, 365, 7, 1},
        {"30", "1,5", 30, 7, 1},      // no decimal days (QSettings reads it as a list)
        {"30", "-1", 30, 7, 1},
        {"99999999999999999999", "", 365, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep ? c.keep : "(none)") + " / " + (c.full ? c.full : "(none)"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("q.conf"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            std::string text = "[History]\n";
            if (c.keep) text += std::string("keepDays=") + c.keep + "\n";
            if (c.full) text += std::string("fullRateDays=") + c.full + "\n";
            f.write(text.c_str());
        }
        QSettings settings(file, QSettings::IniFormat);
        const RetentionSettings r = LoadRetentionSettings(settings);
        EXPECT_EQ(r.keepDays, c.keepDays);
        EXPECT_EQ(r.fullRateDays, c.fullRateDays);
        EXPECT_EQ(r.problems.size(), c.problems);
    }
}
