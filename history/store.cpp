// Opening the database, sessions, and writing readings with their
// summaries.
#include "history/store.h"

#include "history/schema.h"
#include "history/sqlite_statement.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace quorel::history {

namespace {

constexpr const char* kVersionAndObjects =
    "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM sqlite_master";

// The statement that computes the summaries of `tier` for one session over
// [?2, ?3) from the level below: ?1 instrument, ?4 session, ?5 the session's
// start (readings before it belong to an earlier session). With `oneBucket`
// the span is a single bucket: the rows are aggregated as they come, without
// sorting them into groups (the usual case, a second's readings).
std::string RefreshSql(Tier tier, bool oneBucket)
{
    const std::string step = std::to_string(TierStepMs(tier));
    const std::string table = SummaryTable(tier);
    const std::string group = oneBucket ? " HAVING count(*) > 0" : " GROUP BY b";
    if (tier == Tier::Second) {
        return "INSERT OR REPLACE INTO " + table + " SELECT instrument, t_ms - t_ms % " + step + " AS b, ?4, " +
               "count(*), min(t_ms) % " + step + ", max(t_ms) % " + step + ", " +
               ValueAggregates(Tier::Raw, true, false) +
               " FROM sample WHERE instrument = ?1 AND t_ms >= max(?2, ?5) AND t_ms < ?3" + group;
    }
    const auto finer = static_cast<Tier>(static_cast<int>(tier) - 1);
    const std::string span = "sum(n) AS n, min(bucket_ms + first_off_ms) % " + step +
                             " AS f, max(bucket_ms + last_off_ms) % " + step + " AS l";
    if (SummaryHasClimate(finer)) {
        return "INSERT OR REPLACE INTO " + table + " SELECT instrument, bucket_ms - bucket_ms % " + step + " AS b, ?4, " +
               span + ", " + ValueAggregates(finer, true, true) + " FROM " + SummaryTable(finer) +
               " WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms < ?3 AND session = ?4" + group;
    }
    // The finer table holds the channels only: the climate starts empty and
    // ClimateSql() fills it from its own readings.
    std::string noClimate;
    for (int v = 0; v < kValueCount; ++v)
        if (kValueColumns[v].climate) noClimate += ", 0, NULL, NULL, 0";
    return "INSERT OR REPLACE INTO " + table + " SELECT instrument, bucket_ms - bucket_ms % " + step + " AS b, ?4, " +
           span + ", " + ValueAggregates(finer, true, false) + noClimate + " FROM " + SummaryTable(finer) +
           " WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms < ?3 AND session = ?4" + group;
}

// The tier whose climate comes from the climate readings rather than from
// the finer summaries (the per-second rows have none).
constexpr Tier kClimateTier = Tier::Minute;

// The climate of `kClimateTier`'s rows over [?2, ?3) of one session, bucket
// by bucket (a correlated aggregate: no temporary table, unlike a join).
std::string ClimateSql()
{
    const std::string step = std::to_string(TierStepMs(kClimateTier));
    const std::string table = SummaryTable(kClimateTier);
    std::string columns;
    for (int v = 0; v < kValueCount; ++v) {
        if (!kValueColumns[v].climate) continue;
        for (const char* what : {"n", "min", "max", "sum"})
            columns += (columns.empty() ? "" : ", ") + SummaryColumn(v, what);
    }
    return "UPDATE " + table + " SET (" + columns + ") = (SELECT " + ValueAggregates(Tier::Raw, false, true) +
           " FROM climate WHERE instrument = ?1 AND t_ms >= max(" + table + ".bucket_ms, ?5) AND t_ms < " + table +
           ".bucket_ms + " + step + ") WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms < ?3 AND session = ?4";
}

}  // namespace

std::int64_t TierStepMs(Tier tier)
{
    switch (tier) {
    case Tier::Raw: return 0;
    case Tier::Second: return 1000;
    case Tier::Minute: return 60'000;
    case Tier::TenMinutes: return 600'000;
    case Tier::Hour: return 3'600'000;
    }
    return 0;
}

Store::Store(std::string path, StoreOptions options) : path_(std::move(path)), options_(std::move(options))
{
    setRetention(options_.fullRateDays, options_.retentionDays);
    if (!open() && db_ != nullptr && error_ != StoreError::CannotOpen) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

void Store::setRetention(int fullRateDays, int retentionDays)
{
    options_.fullRateDays = std::clamp(fullRateDays, 1, 3650);
    options_.retentionDays = std::clamp(retentionDays, options_.fullRateDays, 3650);
}

Store::~Store()
{
    for (auto& statement : prepared_) statement.reset();  // finalised before the close
    if (db_ != nullptr) sqlite3_close(db_);
}

std::int64_t Store::nowUtcMs() const
{
    if (options_.nowUtcMs) return options_.nowUtcMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool Store::fail(int code)
{
    error_ = ErrorOf(code);
    return false;
}

bool Store::exec(const char* sql)
{
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || fail(rc);
}

bool Store::rollback()
{
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool Store::open()
{
    std::error_code ec;
    const std::filesystem::path file(path_);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        error_ = StoreError::CannotOpen;
        return false;
    }
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return fail(rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 100);

    // Look before touching anything: a newer program's file stays as it is.
    {
        Statement q(db_, kVersionAndObjects);
        if (!q.ok()) return fail(q.rc());
        rc = q.step();
        if (rc != SQLITE_ROW) return fail(rc);
        const std::int64_t version = q.i64(0);
        if (version > kSchemaVersion) {
            error_ = StoreError::NewerVersion;
            return false;
        }
        if (version == 0 && q.i64(1) > 0) {
            // Someone else's database: leave it alone.
            error_ = StoreError::Damaged;
            return false;
        }
    }
    if (sqlite3_db_readonly(db_, "main") == 1) {
        // Still readable for the trend window; nothing will be written.
        error_ = StoreError::CannotOpen;
        return false;
    }
    {
        Statement q(db_, "PRAGMA journal_mode=WAL");
        if (!q.ok() || q.step() != SQLITE_ROW) return fail(q.rc());
        if (q.text(0) != "wal") return fail(SQLITE_CANTOPEN);
    }
    if (!exec("PRAGMA synchronous=NORMAL")) return false;
    // Writing appends at the end of each table and reads back the last
    // seconds for the summaries: a few dozen pages. SQLite's default cache
    // (2 MB) keeps every page written until it is full, which at full rate
    // the file's growth fills in about 75 minutes, and stays resident; the
    // operating system's cache serves a page read again.
    if (!exec("PRAGMA cache_size=-512")) return false;
    if (options_.maxPageCount > 0) {
        const std::string sql = "PRAGMA max_page_count=" + std::to_string(options_.maxPageCount);
        if (!exec(sql.c_str())) return false;
    }
    return createOrMigrateSchema();
}

bool Store::createOrMigrateSchema()
{
    if (!exec("BEGIN IMMEDIATE")) return false;
    int version = 0;
    std::int64_t objects = 0;
    {
        Statement q(db_, kVersionAndObjects);
        if (!q.ok() || q.step() != SQLITE_ROW) return fail(q.rc()) || rollback();
        version = static_cast<int>(q.i64(0));
        objects = q.i64(1);
    }
    if (version > kSchemaVersion) {
        error_ = StoreError::NewerVersion;
        return rollback();
    }
    if (version == 0 && objects > 0) {
        // Someone else's database: leave it alone.
        error_ = StoreError::Damaged;
        return rollback();
    }
    // An older file is converted in this one transaction: all or nothing.
    const int rc = version == 0 ? CreateSchema(db_) : version < kSchemaVersion ? MigrateSchema(db_, version) : SQLITE_OK;
    if (rc != SQLITE_OK) return fail(rc) || rollback();
    // Sessions left open by a program that was killed end at their last
    // committed reading.
    if (!exec("UPDATE session SET end_ms = last_ms, end_reason = 3 WHERE end_ms IS NULL")) return rollback();
    return exec("COMMIT") || rollback();
}

std::int64_t Store::instrumentId(const std::string& identity, bool create)
{
    const std::string key = Cut(identity);
    {
        Statement q(db_, "SELECT id FROM instrument WHERE identity = ?1");
        q.bind(1, key);
        if (q.step() == SQLITE_ROW) return q.i64(0);
    }
    if (!create) return 0;
    Statement ins(db_, "INSERT INTO instrument(identity) VALUES (?1)");
    ins.bind(1, key);
    const int rc = ins.step();
    if (rc != SQLITE_DONE) {
        fail(rc);
        return 0;
    }
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Store::beginSession(const std::string& identity, const std::string& port, std::int64_t startUtcMs)
{
    if (db_ == nullptr || startUtcMs < 0 || startUtcMs > kMaxUtcMs) return 0;
    if (!exec("BEGIN IMMEDIATE")) return 0;
    const std::int64_t instrument = instrumentId(identity, true);
    std::int64_t id = 0;
    if (instrument != 0) {
        Statement q(db_, "INSERT INTO session(instrument, start_ms, last_ms, port) VALUES (?1, ?2, ?2, ?3)");
        q.bind(1, instrument);
        q.bind(2, startUtcMs);
        q.bind(3, Cut(port));
        const int rc = q.step();
        if (rc == SQLITE_DONE)
            id = sqlite3_last_insert_rowid(db_);
        else
            fail(rc);
    }
    if (id != 0 && exec("COMMIT")) return id;
    rollback();
    return 0;
}

Statement* Store::prepared(Prepared which)
{
    auto& statement = prepared_[which];
    if (statement) return statement.get();
    std::string sql;
    switch (which) {
    case kSessionOf: sql = "SELECT instrument, start_ms FROM session WHERE id = ?1"; break;
    case kInsertSample: sql = "INSERT OR REPLACE INTO sample VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"; break;
    case kInsertClimate: sql = "INSERT OR REPLACE INTO climate VALUES (?1, ?2, ?3, ?4, ?5)"; break;
    case kSessionLast: sql = "UPDATE session SET last_ms = max(last_ms, ?2) WHERE id = ?1"; break;
    case kRefreshClimate: sql = ClimateSql(); break;
    case kSavepoint: sql = "SAVEPOINT append"; break;
    case kRelease: sql = "RELEASE append"; break;
    default:
        if (which >= kRefreshOneSecond)
            sql = RefreshSql(static_cast<Tier>(which - kRefreshOneSecond + 1), true);
        else
            sql = RefreshSql(static_cast<Tier>(which - kRefreshSecond + 1), false);
        break;
    }
    auto made = std::make_unique<Statement>(db_, sql);
    if (!made->ok()) {
        // An SQLite older than 3.39 has no HAVING without GROUP BY: the
        // grouping statement serves.
        if (which >= kRefreshOneSecond) return nullptr;
        fail(made->rc());
        return nullptr;
    }
    statement = std::move(made);
    return statement.get();
}

namespace {

// Runs a reused statement once: its bindings are cleared and it is reset
// whatever the outcome.
class Run {
public:
    explicit Run(Statement& statement) : s_(statement) {}
    ~Run() { s_.reset(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    Statement* operator->() { return &s_; }

private:
    Statement& s_;
};

}  // namespace

bool Store::writeSamples(std::int64_t session, const std::vector<Sample>& samples, bool& any)
{
    any = false;
    std::int64_t instrument = 0, start = 0;
    {
        Statement* q = prepared(kSessionOf);
        if (q == nullptr) return false;
        Run run(*q);
        run->bind(1, session);
        if (run->step() != SQLITE_ROW) return false;
        instrument = run->i64(0);
        start = run->i64(1);
    }
    std::int64_t lo = kMaxUtcMs, hi = -1;
    Statement* channels = prepared(kInsertSample);
    Statement* climate = prepared(kInsertClimate);
    if (channels == nullptr || climate == nullptr) return false;
    for (const Sample& s : samples) {
        if (s.utcMs < 0 || s.utcMs > kMaxUtcMs) continue;
        {
            Run run(*channels);
            run->bind(1, instrument);
            run->bind(2, s.utcMs);
            run->bind(3, ToSteps(s.negative, kNegative));
            run->bind(4, s.negativeState);
            run->bind(5, ToSteps(s.positive, kPositive));
            run->bind(6, s.positiveState);
            run->bind(7, ToSteps(s.discharge, kDischarge));
            run->bind(8, s.dischargeState);
            const int rc = run->step();
            if (rc != SQLITE_DONE) return fail(rc);
        }
        const auto temperature = ToSteps(s.temperature, kTemperature);
        const auto humidity = ToSteps(s.humidity, kHumidity);
        const auto usb = ToSteps(s.usbVoltage, kUsbVoltage);
        if (temperature || humidity || usb) {
            Run run(*climate);
            run->bind(1, instrument);
            run->bind(2, s.utcMs);
            run->bind(3, temperature);
            run->bind(4, humidity);
            run->bind(5, usb);
            const int rc = run->step();
            if (rc != SQLITE_DONE) return fail(rc);
        }
        lo = std::min(lo, s.utcMs);
        hi = std::max(hi, s.utcMs);
    }
    if (hi < 0) return true;  // nothing valid in the batch
    any = true;
    // Each summary is computed again from the level below, so partial
    // buckets grow with every commit and always match what they summarise.
    for (int t = 1; t < kTierCount; ++t) {
        const std::int64_t step = TierStepMs(static_cast<Tier>(t));
        const bool oneBucket = FloorTo(lo, step) == FloorTo(hi, step);
        for (const Prepared which : {static_cast<Prepared>(kRefreshSecond + t - 1), kRefreshClimate}) {
            if (which == kRefreshClimate && t != static_cast<int>(kClimateTier)) continue;
            Statement* q = which != kRefreshClimate && oneBucket
                               ? prepared(static_cast<Prepared>(kRefreshOneSecond + t - 1))
                               : nullptr;
            if (q == nullptr) q = prepared(which);
            if (q == nullptr) return false;
            Run run(*q);
            run->bind(1, instrument);
            run->bind(2, FloorTo(lo, step));
            run->bind(3, FloorTo(hi, step) + step);
            run->bind(4, session);
            run->bind(5, start);
            const int rc = run->step();
            if (rc != SQLITE_DONE) return fail(rc);
        }
    }
    Statement* q = prepared(kSessionLast);
    if (q == nullptr) return false;
    Run run(*q);
    run->bind(1, session);
    run->bind(2, hi);
    const int rc = run->step();
    return rc == SQLITE_DONE || fail(rc);
}

bool Store::runPrepared(Prepared which)
{
    Statement* q = prepared(which);
    if (q == nullptr) return false;
    Run once(*q);
    const int rc = once->step();
    return rc == SQLITE_DONE || fail(rc);
}

bool Store::undoAppend()
{
    if (!batch_) return rollback();
    sqlite3_exec(db_, "ROLLBACK TO append; RELEASE append", nullptr, nullptr, nullptr);
    // Some failures (a full disk, I/O) end the whole transaction.
    if (sqlite3_get_autocommit(db_) != 0) batch_ = false;
    return false;
}

bool Store::append(std::int64_t session, const std::vector<Sample>& samples)
{
    if (db_ == nullptr) return false;
    if (samples.empty()) return true;
    if (batch_ ? !runPrepared(kSavepoint) : !exec("BEGIN IMMEDIATE")) return false;
    bool any = false;
    if (!writeSamples(session, samples, any)) return undoAppend();
    if (!any) {
        undoAppend();
        return true;
    }
    if (batch_) return runPrepared(kRelease) || undoAppend();
    if (!exec("COMMIT")) return rollback();
    error_ = StoreError::None;
    return true;
}

bool Store::beginBatch()
{
    if (db_ == nullptr || batch_) return false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    batch_ = true;
    return true;
}

bool Store::commitBatch()
{
    if (!batch_) return false;
    batch_ = false;
    if (!exec("COMMIT")) return rollback();
    error_ = StoreError::None;
    return true;
}

bool Store::endSession(std::int64_t session, std::int64_t endUtcMs, SessionEnd how)
{
    if (db_ == nullptr) return false;
    Statement q(db_, "UPDATE session SET end_ms = max(last_ms, ?2), end_reason = ?3 WHERE id = ?1");
    q.bind(1, session);
    q.bind(2, std::clamp<std::int64_t>(endUtcMs, 0, kMaxUtcMs));
    q.bind(3, static_cast<std::int64_t>(how));
    const int rc = q.step();
    return rc == SQLITE_DONE || fail(rc);
}

bool Store::checkIntegrity()
{
    if (db_ == nullptr) return false;
    Statement q(db_, "PRAGMA quick_check");
    return q.step() == SQLITE_ROW && q.text(0) == "ok";
}

}  // namespace quorel::history
