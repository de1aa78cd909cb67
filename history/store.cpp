#include "history/store.h"

#include "history/texts.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quorel::history {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// Latest accepted time: 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kMaxUtcMs = 253'402'300'799'999;

struct Column {
    const char* name;
    bool hasState;
};
constexpr Column kColumns[kValueCount] = {{"neg", true},  {"pos", true}, {"dis", true},
                                          {"temp", false}, {"hum", false}, {"usb", false}};

const char* const kSummaryTable[kTierCount] = {nullptr, "summary_s", "summary_m", "summary_10m", "summary_h"};

// Owns one prepared statement.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql)
    {
        if (db != nullptr) rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr && rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    sqlite3_stmt* get() const { return stmt_; }

    void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, const std::string& v) { sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void bind(int i, std::optional<double> v)
    {
        if (v && std::isfinite(*v))
            sqlite3_bind_double(stmt_, i, *v);
        else
            sqlite3_bind_null(stmt_, i);
    }
    void bind(int i, std::optional<int> v)
    {
        if (v)
            sqlite3_bind_int(stmt_, i, *v);
        else
            sqlite3_bind_null(stmt_, i);
    }
    void bind(int i, std::optional<std::int64_t> v)
    {
        if (v)
            sqlite3_bind_int64(stmt_, i, *v);
        else
            sqlite3_bind_null(stmt_, i);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        rc_ = sqlite3_step(stmt_);
        return rc_;
    }
    void reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    std::int64_t i64(int c) const { return sqlite3_column_int64(stmt_, c); }
    double real(int c) const { return sqlite3_column_double(stmt_, c); }
    bool null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
    std::optional<double> optReal(int c) const { return null(c) ? std::nullopt : std::optional<double>(real(c)); }
    std::optional<int> optInt(int c) const
    {
        return null(c) ? std::nullopt : std::optional<int>(sqlite3_column_int(stmt_, c));
    }
    std::optional<std::int64_t> optI64(int c) const { return null(c) ? std::nullopt : std::optional<std::int64_t>(i64(c)); }
    std::string text(int c) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_MISUSE;
};

std::string Cut(const std::string& s)
{
    if (s.size() <= Store::kMaxText) return s;
    std::size_t n = Store::kMaxText;
    // Do not leave half a UTF-8 sequence at the end.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::int64_t FloorTo(std::int64_t t, std::int64_t step) { return t - t % step; }

// Column list of a summary table after its key.
std::string SummaryColumnsDdl()
{
    std::string s = "n INTEGER NOT NULL, first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL";
    for (const Column& c : kColumns) {
        const std::string n = c.name;
        s += ", " + n + "_n INTEGER, " + n + "_min REAL, " + n + "_max REAL, " + n + "_sum REAL";
        if (c.hasState) s += ", " + n + "_state INTEGER";
    }
    return s;
}

// Aggregates matching SummaryColumnsDdl(), from the raw table or from a
// finer summary table.
std::string Aggregates(bool fromRaw)
{
    std::string s = fromRaw ? "count(*), min(t_ms), max(t_ms)" : "sum(n), min(first_ms), max(last_ms)";
    for (const Column& c : kColumns) {
        const std::string n = c.name;
        if (fromRaw) {
            s += ", count(" + n + "), min(" + n + "), max(" + n + "), total(" + n + ")";
            if (c.hasState) s += ", max(" + n + "_state)";
        } else {
            s += ", sum(" + n + "_n), min(" + n + "_min), max(" + n + "_max), total(" + n + "_sum)";
            if (c.hasState) s += ", max(" + n + "_state)";
        }
    }
    return s;
}

// Reads the aggregates starting at column `c` into `b`.
void ReadBucket(const Statement& q, int c, Bucket& b)
{
    b.readings = q.i64(c++);
    b.firstMs = q.i64(c++);
    b.lastMs = q.i64(c++);
    for (int v = 0; v < kValueCount; ++v) {
        Stats& st = b.values[v];
        st.count = q.i64(c++);
        st.min = q.real(c++);
        st.max = q.real(c++);
        st.sum = q.real(c++);
        if (kColumns[v].hasState) b.worstState[v] = q.optInt(c++);
    }
}

StoreError ErrorOf(int code)
{
    switch (code & 0xFF) {
    case SQLITE_FULL: return StoreError::Full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreError::Busy;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return StoreError::CannotOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT: return StoreError::Damaged;
    default: return StoreError::Io;
    }
}

}  // namespace

std::string StoreErrorText(StoreError error, const std::string& path, int language)
{
    static const Text3 kTexts[] = {
        {"", "", ""},
        {"Die Verlaufsdatenbank %1 stammt von einer neueren Quorel-Version. Sie bleibt unverändert; es wird nichts aufgezeichnet.",
         "The history database %1 was written by a newer version of Quorel. It is left unchanged and nothing is recorded.",
         "La base d'historique %1 a été écrite par une version plus récente de Quorel. Elle reste inchangée ; rien n'est enregistré."},
        {"Die Verlaufsdatenbank %1 kann nicht geschrieben werden. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "Cannot write the history database %1. Recording has stopped; the live display goes on.",
         "Impossible d'écrire la base d'historique %1. L'enregistrement est arrêté ; l'affichage en direct continue."},
        {"Der Datenträger der Verlaufsdatenbank %1 ist voll. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "The disk holding the history database %1 is full. Recording has stopped; the live display goes on.",
         "Le disque de la base d'historique %1 est plein. L'enregistrement est arrêté ; l'affichage en direct continue."},
        {"Die Verlaufsdatenbank %1 wird von einem anderen Programm blockiert. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "The history database %1 is locked by another program. Recording has stopped; the live display goes on.",
         "La base d'historique %1 est verrouillée par un autre programme. L'enregistrement est arrêté ; l'affichage en direct continue."},
        {"Die Verlaufsdatenbank %1 ist beschädigt. Sie bleibt unverändert; es wird nichts aufgezeichnet.",
         "The history database %1 is damaged. It is left unchanged and nothing is recorded.",
         "La base d'historique %1 est endommagée. Elle reste inchangée ; rien n'est enregistré."},
        {"Fehler beim Zugriff auf die Verlaufsdatenbank %1. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "The history database %1 failed. Recording has stopped; the live display goes on.",
         "Erreur d'accès à la base d'historique %1. L'enregistrement est arrêté ; l'affichage en direct continue."},
    };
    const auto i = static_cast<std::size_t>(error);
    if (i >= std::size(kTexts)) return {};
    return Arg(kTexts[i].In(language), path);
}

std::string DefaultStorePath()
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr && home[0] == '/' ? home : "/tmp") / ".local" / "share";
    }
    return (base / "Kelmo" / "Quorel" / "history.sqlite").string();
}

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
        Statement q(db_, "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM sqlite_master");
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
    if (options_.maxPageCount > 0) {
        const std::string sql = "PRAGMA max_page_count=" + std::to_string(options_.maxPageCount);
        if (!exec(sql.c_str())) return false;
    }
    return createOrCheckSchema();
}

bool Store::createOrCheckSchema()
{
    if (!exec("BEGIN IMMEDIATE")) return false;
    auto rollback = [this] {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    int version = 0;
    std::int64_t objects = 0;
    {
        Statement q(db_, "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM sqlite_master");
        if (!q.ok() || q.step() != SQLITE_ROW) {
            fail(q.rc());
            return rollback();
        }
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
    if (version == 0) {
        std::string ddl =
            "CREATE TABLE instrument(id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE);"
            "CREATE TABLE session(id INTEGER PRIMARY KEY, instrument INTEGER NOT NULL, start_ms INTEGER NOT NULL,"
            " last_ms INTEGER NOT NULL, end_ms INTEGER, end_reason INTEGER NOT NULL DEFAULT 0, port TEXT NOT NULL);"
            "CREATE INDEX session_by_time ON session(instrument, start_ms);"
            "CREATE TABLE sample(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL, session INTEGER NOT NULL,"
            " neg REAL, neg_state INTEGER, pos REAL, pos_state INTEGER, dis REAL, dis_state INTEGER,"
            " temp REAL, hum REAL, usb REAL, PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;"
            "CREATE TABLE alarm(instrument INTEGER NOT NULL, kind TEXT NOT NULL, start_ms INTEGER NOT NULL,"
            " end_ms INTEGER, peak REAL NOT NULL, ack_ms INTEGER, PRIMARY KEY(instrument, kind, start_ms)) WITHOUT ROWID;";
        for (int t = 1; t < kTierCount; ++t) {
            ddl += std::string("CREATE TABLE ") + kSummaryTable[t] +
                   "(instrument INTEGER NOT NULL, bucket_ms INTEGER NOT NULL, session INTEGER NOT NULL, " +
                   SummaryColumnsDdl() + ", PRIMARY KEY(instrument, bucket_ms, session)) WITHOUT ROWID;";
        }
        ddl += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        if (!exec(ddl.c_str())) return rollback();
    }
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
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
}

bool Store::append(std::int64_t session, const std::vector<Sample>& samples)
{
    if (db_ == nullptr) return false;
    if (samples.empty()) return true;
    if (!exec("BEGIN IMMEDIATE")) return false;
    auto rollback = [this] {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    std::int64_t instrument = 0;
    {
        Statement q(db_, "SELECT instrument FROM session WHERE id = ?1");
        q.bind(1, session);
        if (q.step() != SQLITE_ROW) return rollback();
        instrument = q.i64(0);
    }
    std::int64_t lo = kMaxUtcMs, hi = -1;
    {
        Statement ins(db_, "INSERT OR REPLACE INTO sample VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!ins.ok()) return fail(ins.rc()) || rollback();
        for (const Sample& s : samples) {
            if (s.utcMs < 0 || s.utcMs > kMaxUtcMs) continue;
            ins.bind(1, instrument);
            ins.bind(2, s.utcMs);
            ins.bind(3, session);
            ins.bind(4, s.negative);
            ins.bind(5, s.negativeState);
            ins.bind(6, s.positive);
            ins.bind(7, s.positiveState);
            ins.bind(8, s.discharge);
            ins.bind(9, s.dischargeState);
            ins.bind(10, s.temperature);
            ins.bind(11, s.humidity);
            ins.bind(12, s.usbVoltage);
            const int rc = ins.step();
            if (rc != SQLITE_DONE) return fail(rc) || rollback();
            ins.reset();
            lo = std::min(lo, s.utcMs);
            hi = std::max(hi, s.utcMs);
        }
    }
    if (hi < 0) {
        // Nothing valid in the batch.
        rollback();
        return true;
    }
    // Each summary is computed again from the level below, so partial
    // buckets grow with every commit and always match what they summarise.
    static const std::string kRefresh[kTierCount] = {
        {},
        std::string("INSERT OR REPLACE INTO summary_s SELECT instrument, t_ms - t_ms % 1000 AS b, session, ") +
            Aggregates(true) + " FROM sample WHERE instrument = ?1 AND t_ms >= ?2 AND t_ms < ?3 GROUP BY b, session",
        std::string("INSERT OR REPLACE INTO summary_m SELECT instrument, bucket_ms - bucket_ms % 60000 AS b, session, ") +
            Aggregates(false) +
            " FROM summary_s WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms < ?3 GROUP BY b, session",
        std::string("INSERT OR REPLACE INTO summary_10m SELECT instrument, bucket_ms - bucket_ms % 600000 AS b, session, ") +
            Aggregates(false) +
            " FROM summary_m WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms < ?3 GROUP BY b, session",
        std::string("INSERT OR REPLACE INTO summary_h SELECT instrument, bucket_ms - bucket_ms % 3600000 AS b, session, ") +
            Aggregates(false) +
            " FROM summary_10m WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms < ?3 GROUP BY b, session",
    };
    for (int t = 1; t < kTierCount; ++t) {
        const std::int64_t step = TierStepMs(static_cast<Tier>(t));
        Statement q(db_, kRefresh[t]);
        if (!q.ok()) return fail(q.rc()) || rollback();
        q.bind(1, instrument);
        q.bind(2, FloorTo(lo, step));
        q.bind(3, FloorTo(hi, step) + step);
        const int rc = q.step();
        if (rc != SQLITE_DONE) return fail(rc) || rollback();
    }
    {
        Statement q(db_, "UPDATE session SET last_ms = max(last_ms, ?2) WHERE id = ?1");
        q.bind(1, session);
        q.bind(2, hi);
        const int rc = q.step();
        if (rc != SQLITE_DONE) return fail(rc) || rollback();
    }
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

std::int64_t Store::horizonMs(Tier tier) const
{
    const int days = tier == Tier::Raw || tier == Tier::Second ? options_.fullRateDays : options_.retentionDays;
    return nowUtcMs() - days * kDayMs;
}

bool Store::pruneSlice(int maxRows)
{
    if (db_ == nullptr || maxRows <= 0) return false;
    std::vector<std::int64_t> ids;
    {
        Statement q(db_, "SELECT id FROM instrument");
        while (q.step() == SQLITE_ROW) ids.push_back(q.i64(0));
    }
    int budget = maxRows;
    bool more = false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    for (int t = 0; t < kTierCount && budget > 0; ++t) {
        const std::string table = t == 0 ? "sample" : kSummaryTable[t];
        const std::string key = t == 0 ? "t_ms" : "bucket_ms";
        const std::int64_t cutoff = horizonMs(static_cast<Tier>(t));
        for (std::int64_t id : ids) {
            if (budget <= 0) {
                more = true;
                break;
            }
            // The key of the row `budget` places on bounds this slice.
            std::int64_t bound = cutoff;
            {
                Statement q(db_, "SELECT " + key + " FROM " + table + " WHERE instrument = ?1 AND " + key +
                                     " < ?2 ORDER BY " + key + " LIMIT 1 OFFSET ?3");
                q.bind(1, id);
                q.bind(2, cutoff);
                q.bind(3, static_cast<std::int64_t>(budget));
                if (q.step() == SQLITE_ROW) {
                    bound = q.i64(0);
                    more = true;
                }
            }
            Statement del(db_, "DELETE FROM " + table + " WHERE instrument = ?1 AND " + key + " < ?2");
            del.bind(1, id);
            del.bind(2, bound);
            const int rc = del.step();
            if (rc != SQLITE_DONE) {
                fail(rc);
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                return false;
            }
            budget -= sqlite3_changes(db_);
        }
    }
    if (budget <= 0) {
        more = true;
    } else {
        const std::int64_t cutoff = horizonMs(Tier::Hour);
        Statement s(db_, "DELETE FROM session WHERE end_ms IS NOT NULL AND end_ms < ?1");
        s.bind(1, cutoff);
        s.step();
        Statement a(db_, "DELETE FROM alarm WHERE end_ms IS NOT NULL AND end_ms < ?1");
        a.bind(1, cutoff);
        a.step();
    }
    if (!exec("COMMIT")) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return more;
}

std::vector<std::string> Store::instruments()
{
    std::vector<std::string> out;
    if (db_ == nullptr) return out;
    Statement q(db_, "SELECT identity FROM instrument ORDER BY identity LIMIT 1000");
    while (q.step() == SQLITE_ROW) out.push_back(q.text(0));
    return out;
}

Tier Store::finestTierFrom(std::int64_t fromMs) const
{
    if (fromMs >= horizonMs(Tier::Raw)) return Tier::Raw;
    return fromMs >= horizonMs(Tier::Minute) ? Tier::Minute : Tier::Hour;
}

RangeResult Store::range(const std::string& identity, std::int64_t fromMs, std::int64_t toMs, int maxRows)
{
    RangeResult out;
    if (db_ == nullptr || toMs < fromMs) return out;
    maxRows = std::clamp(maxRows, 1, 100000);
    // Nothing is kept beyond the longest retention, so no span needs more.
    fromMs = std::max(fromMs, horizonMs(Tier::Hour) - TierStepMs(Tier::Hour));
    toMs = std::max(toMs, fromMs);
    const std::int64_t span = std::max<std::int64_t>(1, toMs - fromMs);
    // The finest complete table that fits kScanRows, then coarser ones as
    // long as a row stays within two buckets: fewer rows, same picture.
    const std::int64_t wanted = (span + maxRows - 1) / maxRows;
    Tier tier = Tier::Hour;
    bool found = false;
    for (int t = 0; t < kTierCount; ++t) {
        const auto candidate = static_cast<Tier>(t);
        if (fromMs < horizonMs(candidate)) continue;
        const std::int64_t step = TierStepMs(candidate);
        // Raw: up to 20 readings a second.
        const std::int64_t rows = t == 0 ? span / 50 : span / step;
        if (!found) {
            if (rows <= kScanRows || candidate == Tier::Hour) {
                tier = candidate;
                found = true;
            }
        } else if (step <= 2 * wanted) {
            tier = candidate;
        }
    }
    const std::int64_t step = std::max<std::int64_t>(1, TierStepMs(tier));
    std::int64_t bucket = std::max<std::int64_t>(step, (span + maxRows - 1) / maxRows);
    bucket = (bucket + step - 1) / step * step;
    out.tier = tier;
    out.bucketMs = tier == Tier::Raw && bucket <= 1 ? 0 : bucket;

    const std::int64_t instrument = instrumentId(identity, false);
    if (instrument == 0) return out;
    std::string sql;
    if (tier == Tier::Raw) {
        sql = "SELECT t_ms / ?4 AS k, session, " + Aggregates(true) +
              " FROM sample WHERE instrument = ?1 AND t_ms >= ?2 AND t_ms <= ?3 GROUP BY k, session ORDER BY 4";
    } else {
        // A bucket starting before `from` still holds readings inside it.
        sql = std::string("SELECT bucket_ms / ?4 AS k, session, ") + Aggregates(false) + " FROM " +
              kSummaryTable[static_cast<int>(tier)] +
              " WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms <= ?3 GROUP BY k, session ORDER BY 4";
    }
    Statement q(db_, sql);
    if (!q.ok()) {
        fail(q.rc());
        return out;
    }
    q.bind(1, instrument);
    q.bind(2, tier == Tier::Raw ? fromMs : FloorTo(fromMs, step));
    q.bind(3, toMs);
    q.bind(4, bucket);
    out.rows.reserve(static_cast<std::size_t>(std::min<std::int64_t>(span / bucket + 2, maxRows + 2)));
    while (q.step() == SQLITE_ROW) {
        Bucket b;
        b.session = q.i64(1);
        ReadBucket(q, 2, b);
        out.rows.push_back(b);
    }
    return out;
}

std::vector<Sample> Store::rows(const std::string& identity, Tier tier, std::int64_t afterMs, std::int64_t toMs,
                                int limit)
{
    std::vector<Sample> out;
    if (db_ == nullptr || limit <= 0 || toMs <= afterMs) return out;
    const std::int64_t instrument = instrumentId(identity, false);
    if (instrument == 0) return out;
    std::string sql;
    if (tier == Tier::Raw) {
        sql = "SELECT t_ms, neg, neg_state, pos, pos_state, dis, dis_state, temp, hum, usb FROM sample"
              " WHERE instrument = ?1 AND t_ms > ?2 AND t_ms <= ?3 ORDER BY t_ms LIMIT ?4";
    } else {
        // Sessions that share a bucket are merged into one row.
        auto mean = [](const std::string& c) { return "sum(" + c + "_sum) / sum(" + c + "_n)"; };
        sql = "SELECT bucket_ms, " + mean("neg") + ", max(neg_state), " + mean("pos") + ", max(pos_state), " +
              mean("dis") + ", max(dis_state), " + mean("temp") + ", " + mean("hum") + ", " + mean("usb") + " FROM " +
              kSummaryTable[static_cast<int>(tier)] +
              " WHERE instrument = ?1 AND bucket_ms > ?2 AND bucket_ms <= ?3 GROUP BY bucket_ms ORDER BY bucket_ms"
              " LIMIT ?4";
    }
    Statement q(db_, sql);
    if (!q.ok()) {
        fail(q.rc());
        return out;
    }
    q.bind(1, instrument);
    q.bind(2, afterMs);
    q.bind(3, toMs);
    q.bind(4, static_cast<std::int64_t>(limit));
    while (q.step() == SQLITE_ROW) {
        Sample s;
        s.utcMs = q.i64(0);
        s.negative = q.optReal(1);
        s.negativeState = q.optInt(2);
        s.positive = q.optReal(3);
        s.positiveState = q.optInt(4);
        s.discharge = q.optReal(5);
        s.dischargeState = q.optInt(6);
        s.temperature = q.optReal(7);
        s.humidity = q.optReal(8);
        s.usbVoltage = q.optReal(9);
        out.push_back(s);
    }
    return out;
}

std::vector<SessionInfo> Store::sessions(const std::string& identity, std::int64_t fromMs, std::int64_t toMs)
{
    std::vector<SessionInfo> out;
    if (db_ == nullptr) return out;
    const std::int64_t instrument = instrumentId(identity, false);
    if (instrument == 0) return out;
    Statement q(db_,
                "SELECT id, start_ms, last_ms, end_ms, end_reason, port FROM session WHERE instrument = ?1"
                " AND start_ms <= ?3 AND coalesce(end_ms, last_ms) >= ?2 ORDER BY start_ms LIMIT 10000");
    q.bind(1, instrument);
    q.bind(2, fromMs);
    q.bind(3, toMs);
    while (q.step() == SQLITE_ROW) {
        SessionInfo s;
        s.id = q.i64(0);
        s.startMs = q.i64(1);
        s.lastMs = q.i64(2);
        s.endMs = q.optI64(3);
        s.end = static_cast<SessionEnd>(std::clamp<std::int64_t>(q.i64(4), 0, 3));
        s.port = q.text(5);
        out.push_back(s);
    }
    return out;
}

bool Store::upsertAlarm(const AlarmLogEntry& e)
{
    if (db_ == nullptr || e.startUtcMs < 0 || e.startUtcMs > kMaxUtcMs || !std::isfinite(e.peak)) return false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    const std::int64_t instrument = instrumentId(e.instrument, true);
    bool ok = false;
    if (instrument != 0) {
        Statement q(db_, "INSERT OR REPLACE INTO alarm VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        q.bind(1, instrument);
        q.bind(2, Cut(e.kind));
        q.bind(3, e.startUtcMs);
        q.bind(4, e.endUtcMs);
        q.bind(5, std::optional<double>(e.peak));
        q.bind(6, e.acknowledgedUtcMs);
        const int rc = q.step();
        ok = rc == SQLITE_DONE || fail(rc);
    }
    if (ok && exec("COMMIT")) return true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

std::vector<AlarmLogEntry> Store::alarms(const std::string& instrument, std::int64_t fromMs, std::int64_t toMs,
                                         int limit)
{
    std::vector<AlarmLogEntry> out;
    if (db_ == nullptr || limit <= 0) return out;
    const std::int64_t id = instrumentId(instrument, false);
    if (id == 0) return out;
    Statement q(db_,
                "SELECT kind, start_ms, end_ms, peak, ack_ms FROM alarm WHERE instrument = ?1 AND start_ms <= ?3"
                " AND (end_ms IS NULL OR end_ms >= ?2) ORDER BY start_ms, kind LIMIT ?4");
    q.bind(1, id);
    q.bind(2, fromMs);
    q.bind(3, toMs);
    q.bind(4, static_cast<std::int64_t>(limit));
    while (q.step() == SQLITE_ROW) {
        AlarmLogEntry e;
        e.instrument = Cut(instrument);
        e.kind = q.text(0);
        e.startUtcMs = q.i64(1);
        e.endUtcMs = q.optI64(2);
        e.peak = q.real(3);
        e.acknowledgedUtcMs = q.optI64(4);
        out.push_back(e);
    }
    return out;
}

bool Store::checkIntegrity()
{
    if (db_ == nullptr) return false;
    Statement q(db_, "PRAGMA quick_check");
    return q.step() == SQLITE_ROW && q.text(0) == "ok";
}

}  // namespace quorel::history
