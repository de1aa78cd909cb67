#include "sim/storm/library.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

namespace sim::storm {

namespace {

// ---- the history database's documented schema (version 2) ----------------------

struct Column {
    const char* stem;
    int scale;
    bool hasState;
    bool climate;
};
constexpr int kValues = 6;
constexpr Column kColumns[kValues] = {
    {"neg", 100, true, false}, {"pos", 100, true, false}, {"dis", 10, true, false},
    {"temp", 10, false, true}, {"hum", 10, false, true},  {"usb", 100, false, true},
};
constexpr int kTiers = 4;  // second, minute, ten minutes, hour
constexpr const char* kSummaryTables[kTiers] = {"summary_s", "summary_m", "summary_10m", "summary_h"};
constexpr std::int64_t kTierMs[kTiers] = {1000, 60000, 600000, 3600000};
constexpr int kTierSeconds[kTiers] = {1, 60, 600, 3600};
bool TierHasClimate(int tier) { return tier > 0; }

std::string StepColumn(int v) { return std::string(kColumns[v].stem) + "_x" + std::to_string(kColumns[v].scale); }
std::string SummaryColumn(int v, const std::string& what)
{
    if (what == "n" || what == "state") return std::string(kColumns[v].stem) + "_" + what;
    return std::string(kColumns[v].stem) + "_" + what + "_x" + std::to_string(kColumns[v].scale);
}

std::string RawColumns(bool climate)
{
    std::string s;
    for (int v = 0; v < kValues; ++v) {
        if (kColumns[v].climate != climate) continue;
        s += ", " + StepColumn(v) + " INTEGER";
        if (kColumns[v].hasState) s += std::string(", ") + kColumns[v].stem + "_state INTEGER";
    }
    return s;
}

std::string SummaryDdl(int tier)
{
    std::string s = std::string("CREATE TABLE ") + kSummaryTables[tier] +
                    "(instrument INTEGER NOT NULL, bucket_ms INTEGER NOT NULL, session INTEGER NOT NULL,"
                    " n INTEGER NOT NULL, first_off_ms INTEGER NOT NULL, last_off_ms INTEGER NOT NULL";
    for (int v = 0; v < kValues; ++v) {
        if (kColumns[v].climate && !TierHasClimate(tier)) continue;
        s += ", " + SummaryColumn(v, "n") + " INTEGER, " + SummaryColumn(v, "min") + " INTEGER, " +
             SummaryColumn(v, "max") + " INTEGER, " + SummaryColumn(v, "sum") + " INTEGER";
        if (kColumns[v].hasState) s += ", " + SummaryColumn(v, "state") + " INTEGER";
    }
    return s + ", PRIMARY KEY(instrument, bucket_ms, session)) WITHOUT ROWID;";
}

std::string Utc(const std::string& ms) { return "strftime('%Y-%m-%dT%H:%M:%fZ', (" + ms + ") / 1000.0, 'unixepoch')"; }

constexpr const char* kViewNames[kValues] = {"negative_field_kv_per_m", "positive_field_kv_per_m", "discharge",
                                             "temperature_c", "humidity_percent", "usb_voltage_v"};
constexpr const char* kQuantities[kValues] = {"negative_field", "positive_field", "discharge",
                                              "temperature", "humidity", "usb_voltage"};
constexpr const char* kStateNames[3] = {"negative_field_state", "positive_field_state", "discharge_state"};
constexpr const char* kWorstStateNames[3] = {"negative_field_worst_state", "positive_field_worst_state",
                                             "discharge_worst_state"};

std::string Unit(int v) { return std::to_string(kColumns[v].scale) + ".0"; }
std::string ViewStat(int v, const char* what)
{
    const std::string name = kViewNames[v], quantity = kQuantities[v];
    return quantity + "_" + what + name.substr(quantity.size());
}

// The views docs/history.md documents, column for column.
std::string ViewsDdl()
{
    std::string s = "CREATE VIEW v_readings AS SELECT i.identity AS instrument,"
                    " (SELECT id FROM session WHERE instrument = r.instrument AND start_ms <= r.t_ms ORDER BY"
                    " start_ms DESC LIMIT 1) AS session, " +
                    Utc("r.t_ms") + " AS time_utc, r.t_ms AS time_ms";
    for (int v = 0; v < kValues; ++v) {
        s += std::string(", ") + (kColumns[v].climate ? "c." : "r.") + StepColumn(v) + " / " + Unit(v) + " AS " +
             kViewNames[v];
        if (kColumns[v].hasState) s += std::string(", r.") + kColumns[v].stem + "_state AS " + kStateNames[v];
    }
    s += " FROM sample r JOIN instrument i ON i.id = r.instrument"
         " LEFT JOIN climate c ON c.instrument = r.instrument AND c.t_ms = r.t_ms;";
    s += "CREATE VIEW v_sessions AS SELECT s.id AS session, i.identity AS instrument, " + Utc("s.start_ms") +
         " AS start_utc, " + Utc("s.last_ms") + " AS last_reading_utc, " + Utc("s.end_ms") +
         " AS end_utc, CASE s.end_reason WHEN 0 THEN 'open' WHEN 1 THEN 'closed' WHEN 2 THEN 'lost'"
         " WHEN 3 THEN 'program stopped' END AS end_reason, s.port AS port"
         " FROM session s JOIN instrument i ON i.id = s.instrument;";
    s += "CREATE VIEW v_summaries AS ";
    for (int t = 0; t < kTiers; ++t) {
        if (t > 0) s += " UNION ALL ";
        s += "SELECT i.identity AS instrument, x.session AS session, " + std::to_string(kTierSeconds[t]) +
             " AS period_s, " + Utc("x.bucket_ms") + " AS bucket_utc, x.bucket_ms AS bucket_ms, x.n AS readings, " +
             Utc("x.bucket_ms + x.first_off_ms") + " AS first_utc, " + Utc("x.bucket_ms + x.last_off_ms") +
             " AS last_utc";
        for (int v = 0; v < kValues; ++v) {
            if (kColumns[v].climate && !TierHasClimate(t)) {
                const std::string from = " FROM climate c WHERE c.instrument = x.instrument AND c.t_ms >= x.bucket_ms"
                                         " AND c.t_ms < x.bucket_ms + 1000)";
                const std::string col = "c." + StepColumn(v);
                s += ", (SELECT min(" + col + ") / " + Unit(v) + from + " AS " + ViewStat(v, "min");
                s += ", (SELECT avg(" + col + ") / " + Unit(v) + from + " AS " + ViewStat(v, "mean");
                s += ", (SELECT max(" + col + ") / " + Unit(v) + from + " AS " + ViewStat(v, "max");
                continue;
            }
            s += ", x." + SummaryColumn(v, "min") + " / " + Unit(v) + " AS " + ViewStat(v, "min");
            s += ", x." + SummaryColumn(v, "sum") + " / " + Unit(v) + " / x." + SummaryColumn(v, "n") + " AS " +
                 ViewStat(v, "mean");
            s += ", x." + SummaryColumn(v, "max") + " / " + Unit(v) + " AS " + ViewStat(v, "max");
            if (kColumns[v].hasState) s += ", x." + SummaryColumn(v, "state") + " AS " + kWorstStateNames[v];
        }
        s += std::string(" FROM ") + kSummaryTables[t] + " x JOIN instrument i ON i.id = x.instrument";
    }
    s += ";";
    s += "CREATE VIEW v_alarms AS SELECT i.identity AS instrument, a.kind AS kind, " + Utc("a.start_ms") +
         " AS start_utc, " + Utc("a.end_ms") + " AS end_utc, a.peak AS peak, " + Utc("a.ack_ms") +
         " AS acknowledged_utc FROM alarm a JOIN instrument i ON i.id = a.instrument;";
    return s;
}

std::string SchemaDdl()
{
    std::string ddl =
        "CREATE TABLE instrument(id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE);"
        "CREATE TABLE session(id INTEGER PRIMARY KEY, instrument INTEGER NOT NULL, start_ms INTEGER NOT NULL,"
        " last_ms INTEGER NOT NULL, end_ms INTEGER, end_reason INTEGER NOT NULL DEFAULT 0, port TEXT NOT NULL);"
        "CREATE INDEX session_by_time ON session(instrument, start_ms);"
        "CREATE TABLE alarm(instrument INTEGER NOT NULL, kind TEXT NOT NULL, start_ms INTEGER NOT NULL,"
        " end_ms INTEGER, peak REAL NOT NULL, ack_ms INTEGER, PRIMARY KEY(instrument, kind, start_ms)) WITHOUT ROWID;";
    ddl += "CREATE TABLE sample(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL" + RawColumns(false) +
           ", PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";
    ddl += "CREATE TABLE climate(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL" + RawColumns(true) +
           ", PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";
    for (int t = 0; t < kTiers; ++t) ddl += SummaryDdl(t);
    ddl += ViewsDdl();
    ddl += "PRAGMA user_version=2;";
    return ddl;
}

// One reading of an instrument, in steps as the database keeps them.
struct Row {
    std::int64_t tMs = 0;
    std::array<std::int64_t, kValues> value{};
    std::array<bool, kValues> present{};
    std::array<int, 3> state{};
};

// min, max, sum, count of one value over a bucket.
struct Stat {
    std::int64_t n = 0, min = 0, max = 0, sum = 0;
    void Add(std::int64_t v)
    {
        min = n == 0 ? v : std::min(min, v);
        max = n == 0 ? v : std::max(max, v);
        sum += v;
        ++n;
    }
};

struct BucketSum {
    std::int64_t bucketMs = -1;
    std::int64_t n = 0, firstMs = 0, lastMs = 0;
    std::array<Stat, kValues> stat{};
    std::array<int, 3> state{};
};

// ---- a statement, finalised when it goes ----------------------------------------

class Sql {
public:
    Sql(sqlite3* db, const std::string& text) { sqlite3_prepare_v2(db, text.c_str(), -1, &statement_, nullptr); }
    ~Sql() { sqlite3_finalize(statement_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;
    bool Ok() const { return statement_ != nullptr; }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void BindNull(int index) { sqlite3_bind_null(statement_, index); }
    void Bind(int index, const std::string& text)
    {
        sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    bool Run()
    {
        const int rc = sqlite3_step(statement_);
        sqlite3_reset(statement_);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Writes one storm's history database.
class HistoryFile {
public:
    explicit HistoryFile(const std::string& path)
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            Fail();
            return;
        }
        // A fresh file written in one go: no journal is needed to protect it.
        if (!Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-16384;") ||
            !Exec(SchemaDdl()) || !Exec("BEGIN")) {
            return;
        }
        std::string columns = "instrument, t_ms", values = "?1, ?2";
        int index = 3;
        for (int v = 0; v < kValues; ++v) {
            if (kColumns[v].climate) continue;
            columns += ", " + StepColumn(v) + ", " + kColumns[v].stem + "_state";
            values += ", ?" + std::to_string(index) + ", ?" + std::to_string(index + 1);
            index += 2;
        }
        sample_.emplace(db_, "INSERT INTO sample(" + columns + ") VALUES (" + values + ")");
        climate_.emplace(db_, "INSERT INTO climate(instrument, t_ms, temp_x10, hum_x10, usb_x100) VALUES (?1, ?2, ?3, "
                              "?4, ?5)");
        for (int t = 0; t < kTiers; ++t) {
            std::string c = "instrument, bucket_ms, session, n, first_off_ms, last_off_ms", p = "?1, ?2, ?3, ?4, ?5, ?6";
            int i = 7;
            for (int v = 0; v < kValues; ++v) {
                if (kColumns[v].climate && !TierHasClimate(t)) continue;
                for (const char* what : {"n", "min", "max", "sum"}) {
                    c += ", " + SummaryColumn(v, what);
                    p += ", ?" + std::to_string(i++);
                }
                if (kColumns[v].hasState) {
                    c += ", " + SummaryColumn(v, "state");
                    p += ", ?" + std::to_string(i++);
                }
            }
            summary_[static_cast<std::size_t>(t)].emplace(
                db_, std::string("INSERT INTO ") + kSummaryTables[t] + "(" + c + ") VALUES (" + p + ")");
        }
        ok_ = sample_->Ok() && climate_->Ok();
        for (auto& s : summary_) ok_ = ok_ && s->Ok();
        if (!ok_) Fail();
    }
    ~HistoryFile()
    {
        sample_.reset();
        climate_.reset();
        for (auto& s : summary_) s.reset();
        sqlite3_close(db_);
    }
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    // An instrument with its one session over [startMs, endMs].
    bool Begin(const std::string& identity, std::int64_t startMs, std::int64_t endMs)
    {
        Sql instrument(db_, "INSERT INTO instrument(identity) VALUES (?1)");
        instrument.Bind(1, identity);
        if (!instrument.Run()) return Fail();
        instrument_ = sqlite3_last_insert_rowid(db_);
        Sql session(db_, "INSERT INTO session(instrument, start_ms, last_ms, end_ms, end_reason, port)"
                         " VALUES (?1, ?2, ?3, ?3, 1, 'quorel-sim --library')");
        session.Bind(1, instrument_);
        session.Bind(2, startMs);
        session.Bind(3, endMs);
        if (!session.Run()) return Fail();
        session_ = sqlite3_last_insert_rowid(db_);
        for (auto& b : buckets_) b = BucketSum{};
        return true;
    }

    bool Add(const Row& row)
    {
        Sql& s = *sample_;
        s.Bind(1, instrument_);
        s.Bind(2, row.tMs);
        int index = 3, channel = 0;
        for (int v = 0; v < kValues; ++v) {
            if (kColumns[v].climate) continue;
            s.Bind(index++, row.value[static_cast<std::size_t>(v)]);
            s.Bind(index++, row.state[static_cast<std::size_t>(channel++)]);
        }
        if (!s.Run()) return Fail();
        if (row.present[3]) {
            Sql& c = *climate_;
            c.Bind(1, instrument_);
            c.Bind(2, row.tMs);
            for (int v = 3; v < kValues; ++v) c.Bind(v, row.value[static_cast<std::size_t>(v)]);
            if (!c.Run()) return Fail();
        }
        for (int t = 0; t < kTiers; ++t) {
            BucketSum& b = buckets_[static_cast<std::size_t>(t)];
            const std::int64_t bucket = row.tMs - row.tMs % kTierMs[t];
            if (bucket != b.bucketMs) {
                if (!Flush(t)) return false;
                b = BucketSum{};
                b.bucketMs = bucket;
                b.firstMs = row.tMs;
            }
            ++b.n;
            b.lastMs = row.tMs;
            for (int v = 0; v < kValues; ++v) {
                if (kColumns[v].climate && (!TierHasClimate(t) || !row.present[static_cast<std::size_t>(v)])) continue;
                b.stat[static_cast<std::size_t>(v)].Add(row.value[static_cast<std::size_t>(v)]);
            }
            for (std::size_t k = 0; k < 3; ++k) b.state[k] = std::max(b.state[k], row.state[k]);
        }
        return true;
    }

    bool End()
    {
        for (int t = 0; t < kTiers; ++t) {
            if (!Flush(t)) return false;
            buckets_[static_cast<std::size_t>(t)] = BucketSum{};
        }
        return true;
    }

    bool Commit() { return Exec("COMMIT"); }

private:
    bool Flush(int t)
    {
        const BucketSum& b = buckets_[static_cast<std::size_t>(t)];
        if (b.bucketMs < 0 || b.n == 0) return true;
        Sql& s = *summary_[static_cast<std::size_t>(t)];
        s.Bind(1, instrument_);
        s.Bind(2, b.bucketMs);
        s.Bind(3, session_);
        s.Bind(4, b.n);
        s.Bind(5, b.firstMs - b.bucketMs);
        s.Bind(6, b.lastMs - b.bucketMs);
        int i = 7, channel = 0;
        for (int v = 0; v < kValues; ++v) {
            if (kColumns[v].climate && !TierHasClimate(t)) continue;
            const Stat& st = b.stat[static_cast<std::size_t>(v)];
            s.Bind(i++, st.n);
            if (st.n > 0) {
                s.Bind(i++, st.min);
                s.Bind(i++, st.max);
            } else {
                s.BindNull(i++);
                s.BindNull(i++);
            }
            s.Bind(i++, st.sum);
            if (kColumns[v].hasState) s.Bind(i++, b.state[static_cast<std::size_t>(channel++)]);
        }
        return s.Run() || Fail();
    }

    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
    }
    bool Fail()
    {
        ok_ = false;
        if (error_.empty()) error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open";
        return false;
    }

    sqlite3* db_ = nullptr;
    bool ok_ = false;
    std::string error_;
    std::optional<Sql> sample_, climate_;
    std::array<std::optional<Sql>, kTiers> summary_;
    std::array<BucketSum, kTiers> buckets_{};
    std::int64_t instrument_ = 0, session_ = 0;
};

// ---- CSV ----------------------------------------------------------------------

// The shortest text that reads back as the same double, as the trend's
// export writes its numbers.
std::string Number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

constexpr const char* kReadingsHeader =
    "Time (UTC),Negative field (kV/m),Negative field state,Positive field (kV/m),Positive field state,"
    "Discharge,Discharge state,Temperature (\xC2\xB0""C),Humidity (%),USB voltage (V)\r\n";

std::string CsvRow(const Row& row)
{
    std::string line = IsoUtc(row.tMs);
    int channel = 0;
    for (int v = 0; v < kValues; ++v) {
        line += ',';
        if (row.present[static_cast<std::size_t>(v)]) {
            line += Number(static_cast<double>(row.value[static_cast<std::size_t>(v)]) / kColumns[v].scale);
        }
        if (kColumns[v].hasState) line += ',' + std::to_string(row.state[static_cast<std::size_t>(channel++)]);
    }
    return line + "\r\n";
}

std::uint64_t StormSeed(std::uint64_t seed, int number)
{
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(number) * 0xD1B54A32D192ED03ULL;
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ULL;
    return x ^ (x >> 29);
}

}  // namespace

std::string Fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

StormPlan LibraryStormPlan(std::uint64_t seed, int number, ModelKind model)
{
    PlanRequest request;
    request.seed = StormSeed(seed, number);
    request.model = model;
    request.growthStartS = kFairWeatherBeforeS;
    request.dayStartUtcS = static_cast<double>(kLibraryStartUtcMs / 1000 + static_cast<std::int64_t>(number - 1) * 86400);
    return Plan(request);
}

std::string IsoUtc(std::int64_t utcMs)
{
    const std::int64_t seconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(utcMs - seconds * 1000));
    return text;
}

std::string FlashesHeader() { return "time_utc,latitude,longitude,kind\n"; }

std::string FlashLine(const Flash& flash, GeoPoint centre, std::int64_t zeroUtcMs)
{
    const GeoPoint at = ToGeo(centre, flash.where);
    return IsoUtc(zeroUtcMs + std::llround(flash.timeS * 1000)) + "," + Fixed(at.latitude, 5) + "," +
           Fixed(at.longitude, 5) + "," + (flash.cloudToGround ? "cg" : "ic") + "\n";
}

bool WriteLibrary(const LibraryOptions& options, const std::function<void(const StormSummary&)>& onStorm,
                  std::string* error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    if (ec || !fs::is_directory(options.outDir)) {
        *error = "cannot create the directory " + options.outDir;
        return false;
    }
    const fs::path dir(options.outDir);
    const bool site = !options.site.empty();
    const GeoPoint centre = site ? SiteCentre(options.site) : kLibrarySiteCentre;

    std::ofstream flashes(dir / "flashes.csv", std::ios::binary | std::ios::trunc);
    std::ofstream network(dir / "network.csv", std::ios::binary | std::ios::trunc);
    std::ofstream storms(dir / "storms.csv", std::ios::binary | std::ios::trunc);
    if (!flashes || !network || !storms) {
        *error = "cannot write in the directory " + options.outDir;
        return false;
    }
    flashes << FlashesHeader();
    network << NetworkHeader();
    storms << "number,model,kind,miss_km,speed_kmh,heading_deg,peak_charge_c,cells,flashes,cg,cg_within_10km,"
              "first_flash_utc,last_flash_utc,start_utc,end_utc\n";

    for (int number = 1; number <= options.count; ++number) {
        const Thunderstorm storm(LibraryStormPlan(options.seed, number, options.model));
        const StormPlan& plan = storm.Plan();
        const std::int64_t zeroMs = kLibraryStartUtcMs + static_cast<std::int64_t>(number - 1) * 86400000LL;
        const double endS = std::ceil(storm.ActivityEndS() + kQuietAfterS);
        const auto readings = static_cast<std::int64_t>(endS) * kReadingsPerSecond;

        char stem[32];
        std::snprintf(stem, sizeof stem, "storm-%04d", number);
        std::vector<std::pair<std::string, Position>> instruments;
        if (site) {
            for (const SiteInstrument& i : options.site) instruments.emplace_back(i.name, ToPlane(centre, i.at));
        } else {
            instruments.emplace_back("SIM-" + std::to_string(options.seed) + "-" + (stem + 6), Position{});
        }

        std::optional<HistoryFile> history;
        if (options.format == LibraryFormat::Sqlite) {
            history.emplace((dir / (std::string(stem) + ".sqlite")).string());
            if (!history->Ok()) {
                *error = std::string(stem) + ".sqlite: " + history->Error();
                return false;
            }
        }
        for (std::size_t k = 0; k < instruments.size(); ++k) {
            const auto& [name, at] = instruments[k];
            const int key = static_cast<int>(k);
            std::ofstream csv;
            if (history) {
                if (!history->Begin(name, zeroMs, zeroMs + (readings - 1) * 1000 / kReadingsPerSecond)) {
                    *error = std::string(stem) + ".sqlite: " + history->Error();
                    return false;
                }
            } else {
                csv.open(dir / (std::string(stem) + "-" + name + ".csv"), std::ios::binary | std::ios::trunc);
                csv << kReadingsHeader;
            }
            std::string buffer;
            for (std::int64_t i = 0; i < readings; ++i) {
                const std::int64_t offsetMs = i * 1000 / kReadingsPerSecond;
                const double t = static_cast<double>(offsetMs) / 1000;
                const ChannelReading reading = storm.Reading(at, t, key);
                Row row;
                row.tMs = zeroMs + offsetMs;
                row.value = {-reading.negative, reading.positive, reading.discharge, 0, 0, 0};
                row.present = {true, true, true, false, false, false};
                row.state = {reading.negativeState, reading.positiveState, reading.dischargeState};
                if (i % kReadingsPerSecond == 0) {
                    // Cooler and damper under the storm's outflow.
                    double under = 0;
                    for (const Cell& cell : plan.cells) under = std::max(under, cell.NegativeFraction(t));
                    row.value[3] = std::lround(10 * (21.5 - 5 * under + 0.3 * std::sin(t / 5000)));
                    row.value[4] = std::lround(10 * (55 + 30 * under + 2 * std::sin(t / 3000)));
                    row.value[5] = 500 + (i / kReadingsPerSecond) % 3;
                    row.present[3] = row.present[4] = row.present[5] = true;
                }
                if (history) {
                    if (!history->Add(row)) {
                        *error = std::string(stem) + ".sqlite: " + history->Error();
                        return false;
                    }
                } else {
                    buffer += CsvRow(row);
                    if (buffer.size() > (1 << 20)) {
                        csv << buffer;
                        buffer.clear();
                    }
                }
            }
            if (history && !history->End()) {
                *error = std::string(stem) + ".sqlite: " + history->Error();
                return false;
            }
            if (!history) {
                csv << buffer;
                if (!csv.flush()) {
                    *error = "cannot write " + std::string(stem) + "-" + name + ".csv";
                    return false;
                }
            }
        }
        if (history && !history->Commit()) {
            *error = std::string(stem) + ".sqlite: " + history->Error();
            return false;
        }

        StormSummary summary;
        summary.number = number;
        summary.model = plan.model;
        summary.kind = plan.kind;
        summary.missKm = plan.missKm;
        summary.speedKmh = plan.speedKmh;
        summary.headingDeg = plan.headingDeg;
        summary.peakChargeC = storm.PeakChargeC();
        summary.cells = static_cast<int>(plan.cells.size());
        summary.startUtcMs = zeroMs;
        summary.endUtcMs = zeroMs + static_cast<std::int64_t>(endS * 1000);
        summary.readings = readings;
        for (const Flash& flash : storm.Flashes()) {
            ++summary.flashes;
            if (flash.cloudToGround) {
                ++summary.cg;
                if (DistanceKm(flash.where, {}) <= 10) ++summary.cgWithin10Km;
            }
            const std::int64_t ms = zeroMs + std::llround(flash.timeS * 1000);
            if (summary.firstFlashUtcMs < 0) summary.firstFlashUtcMs = ms;
            summary.lastFlashUtcMs = ms;
            flashes << FlashLine(flash, centre, zeroMs);
        }
        // The network's view of this storm, seeded from the storm's own seed.
        for (const NetworkFlash& seen : Observe(storm.Flashes(), Parameters(options.network), plan.seed))
            network << NetworkLine(seen, centre, zeroMs);
        storms << number << ',' << ModelName(plan.model) << ',' << KindName(plan.kind) << ','
               << Fixed(plan.missKm, 2) << ',' << Fixed(plan.speedKmh, 1) << ',' << Fixed(plan.headingDeg, 1) << ','
               << Fixed(summary.peakChargeC, 1) << ',' << summary.cells << ',' << summary.flashes << ',' << summary.cg
               << ',' << summary.cgWithin10Km << ','
               << (summary.firstFlashUtcMs < 0 ? std::string() : IsoUtc(summary.firstFlashUtcMs)) << ','
               << (summary.lastFlashUtcMs < 0 ? std::string() : IsoUtc(summary.lastFlashUtcMs)) << ','
               << IsoUtc(summary.startUtcMs) << ',' << IsoUtc(summary.endUtcMs) << '\n';
        if (onStorm) onStorm(summary);
    }
    flashes.flush();
    network.flush();
    storms.flush();
    if (!flashes || !network || !storms) {
        *error = "cannot write flashes.csv, network.csv or storms.csv in " + options.outDir;
        return false;
    }
    return true;
}

}  // namespace sim::storm
