// The history database: an embedded SQLite file holding, per instrument,
// its sessions (connected .. closed or lost), every reading for a recent
// period and min/mean/max summaries per second, minute, ten minutes and hour
// for longer, plus the alarm log. Values are stored as whole steps of the
// instrument's resolution (0.01 kV/m, ...), the negative field with its
// sign; docs/history.md ("The history database") documents the tables and
// the views for other readers.
//
// Raw and per-second rows are kept for `fullRateDays` (default 7), the rest
// for `retentionDays` (default 365); docs/performance.md ("History and
// trend") gives the measured bytes a day.
//
// One thread uses a Store; calls return in about a millisecond (a commit of
// one second's readings) except the range queries, which read a few
// thousand rows at most for any span: the coarsest table still finer than
// two pixel columns is chosen.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quorel::history {

class Statement;

// Bumped with every change of the tables; a file with a larger number is
// refused and left alone, one with a smaller number converted when opened.
// 1: REAL values, the negative field as the instrument reports it (its
// size). 2: values in the instrument's steps, the negative field signed,
// the climate in a table of its own. 3: the mill's flashes. 4: the site
// console's alarms. 5: the lightning network's flashes.
constexpr int kSchemaVersion = 5;

enum class StoreError {
    None,
    NewerVersion,  // written by a newer program: refused, never altered
    CannotOpen,    // location missing or not writable
    Full,          // disk (or the size limit) full
    Busy,          // locked by another program for too long
    Damaged,       // not a database, or its contents are inconsistent
    Io,            // any other failure of the file
};

// The message for `error` on the database at `path`, in `lang`.
std::string StoreErrorText(StoreError error, const std::string& path, int lang);

// The database's default place: $XDG_DATA_HOME/Kelmo/Quorel/history.sqlite,
// ~/.local/share/Kelmo/Quorel/history.sqlite without XDG_DATA_HOME.
std::string DefaultStorePath();

enum class Tier { Raw = 0, Second = 1, Minute = 2, TenMinutes = 3, Hour = 4 };
constexpr int kTierCount = 5;
// Length of one row of `tier` in ms (Raw: 0, one row per reading).
std::int64_t TierStepMs(Tier tier);

// How a session ended.
enum class SessionEnd { Open = 0, Closed = 1, Lost = 2, ProgramStopped = 3 };

struct StoreOptions {
    int fullRateDays = 7;      // raw and per-second rows
    int retentionDays = 365;   // per-minute and per-hour rows, sessions, alarms
    // Upper bound of the file in pages of 4 KiB (0: none). A quota; the
    // tests use it to run out of space.
    std::int64_t maxPageCount = 0;
    // Wall clock in UTC ms; the system clock when empty.
    std::function<std::int64_t()> nowUtcMs;
};

// One stored reading (absent value: no reading, or not read in that step).
// Values are kept to the instrument's step (fields 0.01 kV/m, discharge
// 0.1, temperature 0.1 °C, humidity 0.1 %, USB 0.01 V); the negative field
// is negative.
struct Sample {
    std::int64_t utcMs = 0;
    std::optional<double> negative, positive, discharge;
    std::optional<int> negativeState, positiveState, dischargeState;
    std::optional<double> temperature, humidity, usbVoltage;
};

// Statistics of one value over a bucket; count 0 means no value.
struct Stats {
    std::int64_t count = 0;
    double min = 0, max = 0, sum = 0;
    double mean() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }
};

enum Value { kNegative = 0, kPositive, kDischarge, kTemperature, kHumidity, kUsbVoltage, kValueCount };

// A stretch of one session: one reading, or a summary of many.
struct Bucket {
    std::int64_t session = 0;
    std::int64_t firstMs = 0, lastMs = 0;  // times of its first and last reading
    std::int64_t readings = 0;
    Stats values[kValueCount];
    std::optional<int> worstState[3];  // highest state of the three channels
};

struct RangeResult {
    Tier tier = Tier::Raw;
    std::int64_t bucketMs = 0;  // 0: one row per reading
    std::vector<Bucket> rows;   // in time order, at most about maxRows
};

struct SessionInfo {
    std::int64_t id = 0;
    std::int64_t startMs = 0;
    std::int64_t lastMs = 0;  // last committed reading
    std::optional<std::int64_t> endMs;
    SessionEnd end = SessionEnd::Open;
    std::string port;
};

// A flash found in the field readings.
struct FlashEntry {
    std::string instrument;
    std::int64_t utcMs = 0;
    double stepKvPerM = 0;  // signed, kept to 0.01
    std::string distance;   // "near", "medium" or "distant"
};

// A flash the lightning network located. Times in ms since 1970 (UTC).
struct NetworkFlashEntry {
    std::int64_t utcMs = 0;
    std::int64_t receivedUtcMs = 0;  // when the feed delivered it
    double latitude = 0, longitude = 0;
    std::string kind;  // "ground", "cloud" or "unknown"
    std::optional<double> distanceKm;  // from the station's position; none without one
};

// An alarm of one kind on one instrument, or of the site console: keyed by
// instrument (site and station), kind, start.
struct AlarmLogEntry {
    // The instrument; for a site alarm the instrument of the station it
    // concerns, empty for the site warning.
    std::string instrument;
    std::string kind;
    std::int64_t startUtcMs = 0;
    std::optional<std::int64_t> endUtcMs;
    double peak = 0;
    std::optional<std::int64_t> acknowledgedUtcMs;
    std::string site{};  // a site console's alarm: its site (topic prefix); empty for an instrument's own
};

class Store {
public:
    // Most rows a range query reads from one table; the table is chosen so
    // that the span fits.
    static constexpr std::int64_t kScanRows = 20000;
    // Longest identity, kind and port text kept (longer ones are cut).
    static constexpr std::size_t kMaxText = 256;

    explicit Store(std::string path, StoreOptions options = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // How long rows are kept from now on (clamped as at construction); the
    // retention pruning applies it a slice at a time.
    void setRetention(int fullRateDays, int retentionDays);

    bool isOpen() const { return db_ != nullptr; }
    // The first failure that made the store stop (None while healthy).
    StoreError error() const { return error_; }
    const std::string& path() const { return path_; }
    std::string errorText(int lang) const { return StoreErrorText(error_, path_, lang); }

    // ---- writing (the recorder) ----
    // Starts a session; 0 on failure.
    std::int64_t beginSession(const std::string& identity, const std::string& port, std::int64_t startUtcMs);
    // Appends readings of `session` (time order) in one transaction, with the
    // summaries of the seconds, minutes and hours they fall in.
    bool append(std::int64_t session, const std::vector<Sample>& samples);
    bool endSession(std::int64_t session, std::int64_t endUtcMs, SessionEnd how);
    // One transaction for several append()s (the recorders of many
    // instruments commit together). Inside it each append() writes under a
    // savepoint of its own: one that fails leaves the others' rows, unless
    // the failure ended the whole transaction (inBatch() turns false).
    // commitBatch() false: nothing since beginBatch() was kept; error()
    // tells why.
    bool beginBatch();
    bool commitBatch();
    bool inBatch() const { return batch_; }
    // Deletes at most `maxRows` rows past their retention; true while more
    // remain. Call rarely (e.g. once a minute).
    bool pruneSlice(int maxRows);

    // ---- reading ----
    std::vector<std::string> instruments();
    // About `maxRows` buckets covering [fromMs, toMs] from the coarsest
    // table whose rows are no longer than two buckets, among those that
    // still hold the span completely; never more than kScanRows rows read.
    RangeResult range(const std::string& identity, std::int64_t fromMs, std::int64_t toMs, int maxRows);
    // Up to `limit` rows of `tier` with afterMs < time <= toMs, in time order;
    // summary rows give their means and worst states at the bucket's start.
    std::vector<Sample> rows(const std::string& identity, Tier tier, std::int64_t afterMs, std::int64_t toMs,
                             int limit);
    // The finest table that holds everything from `fromMs` on.
    Tier finestTierFrom(std::int64_t fromMs) const;
    std::vector<SessionInfo> sessions(const std::string& identity, std::int64_t fromMs, std::int64_t toMs);

    // ---- alarm log ----
    bool upsertAlarm(const AlarmLogEntry& entry);
    // Alarms that overlap [fromMs, toMs], oldest first, at most `limit`.
    std::vector<AlarmLogEntry> alarms(const std::string& instrument, std::int64_t fromMs, std::int64_t toMs,
                                      int limit = 10000);
    // Every alarm that overlaps [fromMs, toMs], the instruments' and the
    // sites', oldest first, at most `limit`.
    std::vector<AlarmLogEntry> alarmLog(std::int64_t fromMs, std::int64_t toMs, int limit = 10000);

    // The instrument name a remote station's readings go under: its
    // identity, unless another station was recorded under it first, then
    // "<identity> @ <station>". Kept, so the name stays from one start to
    // the next; empty when the store cannot say.
    std::string stationInstrument(const std::string& station, const std::string& identity);

    // A flash; kept as long as the readings. False for a value out of range.
    bool addFlash(const FlashEntry& flash);
    // The instrument's flashes within [fromMs, toMs], oldest first.
    std::vector<FlashEntry> flashes(const std::string& instrument, std::int64_t fromMs, std::int64_t toMs,
                                    int limit = 10000);

    // The network's flashes in one transaction; kept as long as the mill's
    // flashes. Entries out of range (time, place, kind, distance) are left
    // out; false only when the write failed (error() tells why).
    bool addNetworkFlashes(const std::vector<NetworkFlashEntry>& flashes);
    // The network's flashes within [fromMs, toMs], oldest first.
    std::vector<NetworkFlashEntry> networkFlashes(std::int64_t fromMs, std::int64_t toMs, int limit = 10000);
    // How many there are within [fromMs, toMs], and the nearest's distance.
    struct NetworkTally {
        std::int64_t count = 0;
        std::optional<double> nearestKm;
    };
    NetworkTally networkTally(std::int64_t fromMs, std::int64_t toMs);

    // PRAGMA quick_check passes.
    bool checkIntegrity();
    std::int64_t nowUtcMs() const;
    const StoreOptions& options() const { return options_; }

private:
    bool open();
    bool createOrMigrateSchema();
    bool exec(const char* sql);
    bool fail(int code);
    // Rolls the open transaction back; false.
    bool rollback();
    // Runs `sql` on `identity`'s rows (?1 its id, then ?2, ?3, ?4), calling
    // `row` for each result; false when the instrument is unknown or the
    // query failed.
    bool eachRow(const std::string& identity, const std::string& sql, std::int64_t a, std::int64_t b, std::int64_t c,
                 const std::function<void(const Statement&)>& row);
    std::int64_t instrumentId(const std::string& identity, bool create);
    std::int64_t horizonMs(Tier tier) const;
    // The recorder's statements, prepared once and reused; null when the
    // statement cannot be prepared (error() set).
    enum Prepared {
        kSessionOf,
        kInsertSample,
        kInsertClimate,
        kRefreshSecond,  // then one a tier up to the hour
        kSessionLast = kRefreshSecond + kTierCount - 1,
        kRefreshClimate,
        kSavepoint,
        kRelease,
        kRefreshOneSecond,  // the same for a single bucket, up to the hour
        kPreparedCount = kRefreshOneSecond + kTierCount - 1
    };
    Statement* prepared(Prepared which);
    // Writes one append() inside the open transaction or savepoint.
    bool writeSamples(std::int64_t session, const std::vector<Sample>& samples, bool& any);
    bool undoAppend();
    // Runs a prepared statement that returns no rows.
    bool runPrepared(Prepared which);

    std::string path_;
    StoreOptions options_;
    sqlite3* db_ = nullptr;
    StoreError error_ = StoreError::None;
    std::array<std::unique_ptr<Statement>, kPreparedCount> prepared_;
    bool batch_ = false;
};

}  // namespace quorel::history
