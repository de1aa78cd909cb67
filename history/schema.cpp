#include "history/schema.h"

#include "history/sqlite_statement.h"

namespace quorel::history {

namespace {

const char* const kSummaryTables[kTierCount] = {nullptr, "summary_s", "summary_m", "summary_10m", "summary_h"};
const int kPeriodSeconds[kTierCount] = {0, 1, 60, 600, 3600};

int Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

std::string RawColumnsDdl(bool climate)
{
    std::string s;
    for (int v = 0; v < kValueCount; ++v) {
        if (kValueColumns[v].climate != climate) continue;
        s += ", " + StepColumn(v) + " INTEGER";
        if (kValueColumns[v].hasState) s += std::string(", ") + kValueColumns[v].stem + "_state INTEGER";
    }
    return s;
}

std::string SummaryDdl(Tier tier, const std::string& name)
{
    std::string s = "CREATE TABLE " + name +
                    "(instrument INTEGER NOT NULL, bucket_ms INTEGER NOT NULL, session INTEGER NOT NULL,"
                    " n INTEGER NOT NULL, first_off_ms INTEGER NOT NULL, last_off_ms INTEGER NOT NULL";
    for (int v = 0; v < kValueCount; ++v) {
        if (kValueColumns[v].climate && !SummaryHasClimate(tier)) continue;
        s += ", " + SummaryColumn(v, "n") + " INTEGER, " + SummaryColumn(v, "min") + " INTEGER, " +
             SummaryColumn(v, "max") + " INTEGER, " + SummaryColumn(v, "sum") + " INTEGER";
        if (kValueColumns[v].hasState) s += ", " + SummaryColumn(v, "state") + " INTEGER";
    }
    return s + ", PRIMARY KEY(instrument, bucket_ms, session)) WITHOUT ROWID;";
}

std::string Utc(const std::string& ms) { return "strftime('%Y-%m-%dT%H:%M:%fZ', (" + ms + ") / 1000.0, 'unixepoch')"; }

// Self-explaining names and units of the values in the views.
const char* const kViewNames[kValueCount] = {"negative_field_kv_per_m", "positive_field_kv_per_m", "discharge",
                                             "temperature_c", "humidity_percent", "usb_voltage_v"};
const char* const kStateNames[3] = {"negative_field_state", "positive_field_state", "discharge_state"};
const char* const kWorstStateNames[3] = {"negative_field_worst_state", "positive_field_worst_state",
                                         "discharge_worst_state"};

std::string Unit(int v) { return std::to_string(kValueColumns[v].scale) + ".0"; }

// The name of a summary column in a view: "negative_field_min_kv_per_m".
std::string ViewStat(int v, const char* what)
{
    const std::string name = kViewNames[v];
    static const char* const kQuantity[kValueCount] = {"negative_field", "positive_field", "discharge",
                                                       "temperature", "humidity", "usb_voltage"};
    const std::string quantity = kQuantity[v];
    return quantity + "_" + what + name.substr(quantity.size());
}

std::string ViewsDdl()
{
    std::string s =
        "DROP VIEW IF EXISTS v_readings; DROP VIEW IF EXISTS v_sessions; DROP VIEW IF EXISTS v_summaries;"
        " DROP VIEW IF EXISTS v_alarms; DROP VIEW IF EXISTS v_flashes; DROP VIEW IF EXISTS v_site_alarms;"
        " DROP VIEW IF EXISTS v_network_flashes;";
    // Every reading; the session is the instrument's latest started by then.
    s += "CREATE VIEW v_readings AS SELECT i.identity AS instrument,"
         " (SELECT id FROM session WHERE instrument = r.instrument AND start_ms <= r.t_ms ORDER BY start_ms DESC"
         " LIMIT 1) AS session, " +
         Utc("r.t_ms") + " AS time_utc, r.t_ms AS time_ms";
    for (int v = 0; v < kValueCount; ++v) {
        s += std::string(", ") + (kValueColumns[v].climate ? "c." : "r.") + StepColumn(v) + " / " + Unit(v) + " AS " +
             kViewNames[v];
        if (kValueColumns[v].hasState) s += std::string(", r.") + kValueColumns[v].stem + "_state AS " + kStateNames[v];
    }
    s += " FROM sample r JOIN instrument i ON i.id = r.instrument"
         " LEFT JOIN climate c ON c.instrument = r.instrument AND c.t_ms = r.t_ms;";

    s += "CREATE VIEW v_sessions AS SELECT s.id AS session, i.identity AS instrument, " + Utc("s.start_ms") +
         " AS start_utc, " + Utc("s.last_ms") + " AS last_reading_utc, " + Utc("s.end_ms") +
         " AS end_utc, CASE s.end_reason WHEN 0 THEN 'open' WHEN 1 THEN 'closed' WHEN 2 THEN 'lost'"
         " WHEN 3 THEN 'program stopped' END AS end_reason, s.port AS port"
         " FROM session s JOIN instrument i ON i.id = s.instrument;";

    s += "CREATE VIEW v_summaries AS ";
    for (int t = 1; t < kTierCount; ++t) {
        const auto tier = static_cast<Tier>(t);
        if (t > 1) s += " UNION ALL ";
        s += "SELECT i.identity AS instrument, x.session AS session, " + std::to_string(kPeriodSeconds[t]) +
             " AS period_s, " + Utc("x.bucket_ms") + " AS bucket_utc, x.bucket_ms AS bucket_ms, x.n AS readings, " +
             Utc("x.bucket_ms + x.first_off_ms") + " AS first_utc, " + Utc("x.bucket_ms + x.last_off_ms") +
             " AS last_utc";
        for (int v = 0; v < kValueCount; ++v) {
            if (kValueColumns[v].climate && !SummaryHasClimate(tier)) {
                // From the climate readings of that second.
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
            if (kValueColumns[v].hasState) s += ", x." + SummaryColumn(v, "state") + " AS " + kWorstStateNames[v];
        }
        s += std::string(" FROM ") + kSummaryTables[t] + " x JOIN instrument i ON i.id = x.instrument";
    }
    s += ";";

    s += "CREATE VIEW v_alarms AS SELECT i.identity AS instrument, a.kind AS kind, " + Utc("a.start_ms") +
         " AS start_utc, " + Utc("a.end_ms") + " AS end_utc, a.peak AS peak, " + Utc("a.ack_ms") +
         " AS acknowledged_utc FROM alarm a JOIN instrument i ON i.id = a.instrument;";
    s += "CREATE VIEW v_flashes AS SELECT i.identity AS instrument, " + Utc("f.t_ms") +
         " AS time_utc, f.t_ms AS time_ms, f.step_x100 / 100.0 AS step_kv_per_m, f.distance AS distance"
         " FROM flash f JOIN instrument i ON i.id = f.instrument;";
    s += "CREATE VIEW v_site_alarms AS SELECT a.site AS site, a.kind AS kind, nullif(a.station, '') AS station, " +
         Utc("a.start_ms") + " AS start_utc, " + Utc("a.end_ms") + " AS end_utc, a.peak AS peak, " +
         Utc("a.ack_ms") + " AS acknowledged_utc FROM site_alarm a;";
    s += "CREATE VIEW v_network_flashes AS SELECT " + Utc("n.t_ms") + " AS time_utc, n.t_ms AS time_ms,"
         " n.latitude AS latitude, n.longitude AS longitude, n.kind AS kind, n.distance_km AS distance_km, " +
         Utc("n.received_ms") + " AS received_utc FROM network_flash n;";
    return s;
}

// Flashes found in the field readings (version 3): the step in hundredths
// of a kV/m with its sign, the distance class as its key.
const char* const kFlashDdl =
    "CREATE TABLE flash(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL, step_x100 INTEGER NOT NULL,"
    " distance TEXT NOT NULL CHECK(distance IN ('near', 'medium', 'distant')),"
    " PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";

// The site console's alarms and its stations' names in the history
// (version 4). A site alarm belongs to the site, not to an instrument: the
// site warning has no station (''), a station's alarm names the instrument
// it concerns. A remote station's readings go under the name it was first
// given, whichever station connects first after a start.
const char* const kSiteDdl =
    "CREATE TABLE site_alarm(site TEXT NOT NULL, kind TEXT NOT NULL, station TEXT NOT NULL, start_ms INTEGER NOT NULL,"
    " end_ms INTEGER, peak REAL NOT NULL, ack_ms INTEGER, PRIMARY KEY(site, kind, station, start_ms)) WITHOUT ROWID;"
    "CREATE TABLE station_instrument(station TEXT NOT NULL, identity TEXT NOT NULL, name TEXT NOT NULL,"
    " PRIMARY KEY(station, identity)) WITHOUT ROWID;";

// The lightning network's flashes (version 5): where and when it located
// them, their distance from the station's position (NULL without one) and
// when the feed delivered them.
const char* const kNetworkFlashDdl =
    "CREATE TABLE network_flash(t_ms INTEGER NOT NULL, latitude REAL NOT NULL, longitude REAL NOT NULL,"
    " kind TEXT NOT NULL CHECK(kind IN ('ground', 'cloud', 'unknown')), distance_km REAL,"
    " received_ms INTEGER NOT NULL, PRIMARY KEY(t_ms, latitude, longitude)) WITHOUT ROWID;";

// Before version 4 the site warning was logged as an alarm of an
// "instrument" named after the site; it moves to the site's own table.
const char* const kMoveSiteWarnings =
    "INSERT OR REPLACE INTO site_alarm SELECT i.identity, a.kind, '', a.start_ms, a.end_ms, a.peak, a.ack_ms"
    " FROM alarm a JOIN instrument i ON i.id = a.instrument WHERE a.kind = 'siteWarning';"
    "DELETE FROM alarm WHERE kind = 'siteWarning';"
    "DELETE FROM instrument WHERE NOT EXISTS (SELECT 1 FROM session s WHERE s.instrument = instrument.id)"
    " AND NOT EXISTS (SELECT 1 FROM alarm a WHERE a.instrument = instrument.id)"
    " AND NOT EXISTS (SELECT 1 FROM flash f WHERE f.instrument = instrument.id);";

// Version 1 held REAL values as read, the negative field as the instrument
// reported it (its size), and the climate beside every reading.
int MigrateFrom1(sqlite3* db)
{
    const auto steps = [](int v, const std::string& expr) {
        return "CAST(round((" + expr + ") * " + std::to_string(kValueColumns[v].scale) + ") AS INTEGER)";
    };
    std::string sql = "ALTER TABLE sample RENAME TO old_sample;";
    for (int t = 1; t < kTierCount; ++t)
        sql += std::string("ALTER TABLE ") + kSummaryTables[t] + " RENAME TO old_" + kSummaryTables[t] + ";";
    sql += "CREATE TABLE sample(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL" + RawColumnsDdl(false) +
           ", PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";
    sql += "CREATE TABLE climate(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL" + RawColumnsDdl(true) +
           ", PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";
    std::string channels = "instrument, t_ms", climate = "instrument, t_ms";
    for (int v = 0; v < kValueCount; ++v) {
        const std::string stem = kValueColumns[v].stem;
        const std::string value = v == kNegative ? "-abs(" + steps(v, stem) + ")" : steps(v, stem);
        (kValueColumns[v].climate ? climate : channels) += ", " + value;
        if (kValueColumns[v].hasState) channels += ", " + stem + "_state";
    }
    sql += "INSERT INTO sample SELECT " + channels + " FROM old_sample;";
    sql += "INSERT INTO climate SELECT " + climate +
           " FROM old_sample WHERE temp IS NOT NULL OR hum IS NOT NULL OR usb IS NOT NULL;";
    for (int t = 1; t < kTierCount; ++t) {
        const auto tier = static_cast<Tier>(t);
        sql += SummaryDdl(tier, kSummaryTables[t]);
        std::string cols = "instrument, bucket_ms, session, n, first_ms - bucket_ms, last_ms - bucket_ms";
        for (int v = 0; v < kValueCount; ++v) {
            if (kValueColumns[v].climate && !SummaryHasClimate(tier)) continue;
            const std::string stem = kValueColumns[v].stem;
            const std::string lo = stem + "_min", hi = stem + "_max", sum = stem + "_sum";
            if (v == kNegative) {
                // Sizes turned into negative values: the largest size is the lowest value.
                cols += ", " + stem + "_n, " + steps(v, "-max(abs(" + lo + "), abs(" + hi + "))") + ", " +
                        steps(v, "-min(abs(" + lo + "), abs(" + hi + "))") + ", " + steps(v, "-abs(" + sum + ")");
            } else {
                cols += ", " + stem + "_n, " + steps(v, lo) + ", " + steps(v, hi) + ", " + steps(v, sum);
            }
            if (kValueColumns[v].hasState) cols += ", " + stem + "_state";
        }
        sql += std::string("INSERT INTO ") + kSummaryTables[t] + " SELECT " + cols + " FROM old_" + kSummaryTables[t] +
               ";";
        sql += std::string("DROP TABLE old_") + kSummaryTables[t] + ";";
    }
    sql += "DROP TABLE old_sample;";
    return Exec(db, sql);
}

}  // namespace

const char* SummaryTable(Tier tier) { return kSummaryTables[static_cast<int>(tier)]; }

bool SummaryHasClimate(Tier tier) { return tier != Tier::Second; }

std::string SummaryColumn(int value, const char* what)
{
    const ValueColumn& c = kValueColumns[value];
    const std::string w = what;
    if (w == "n" || w == "state") return std::string(c.stem) + "_" + w;
    return std::string(c.stem) + "_" + w + "_x" + std::to_string(c.scale);
}

std::string TimeAggregates(Tier source)
{
    return source == Tier::Raw ? "count(*), min(t_ms), max(t_ms)"
                               : "sum(n), min(bucket_ms + first_off_ms), max(bucket_ms + last_off_ms)";
}

std::string ValueAggregates(Tier source, bool channels, bool climate, bool named)
{
    std::string s;
    for (int v = 0; v < kValueCount; ++v) {
        const ValueColumn& c = kValueColumns[v];
        if (c.climate ? !climate : !channels) continue;
        // One aggregate: `pattern` with % standing for the column.
        const auto add = [&](const char* pattern, const std::string& column, const char* what) {
            if (!s.empty()) s += ", ";
            for (const char* p = pattern; *p != '\0'; ++p) {
                if (*p == '%')
                    s += column;
                else
                    s += *p;
            }
            if (named) {
                s += " AS v";
                s += std::to_string(v);
                s += '_';
                s += what;
            }
        };
        const bool raw = source == Tier::Raw;
        add(raw ? "count(%)" : "coalesce(sum(%), 0)", raw ? StepColumn(v) : SummaryColumn(v, "n"), "n");
        add("min(%)", raw ? StepColumn(v) : SummaryColumn(v, "min"), "min");
        add("max(%)", raw ? StepColumn(v) : SummaryColumn(v, "max"), "max");
        add("coalesce(sum(%), 0)", raw ? StepColumn(v) : SummaryColumn(v, "sum"), "sum");
        if (c.hasState) add("max(%)", SummaryColumn(v, "state"), "state");
    }
    return s;
}

std::string NamedValues(const std::string& table, bool channels, bool climate)
{
    std::string s;
    for (int v = 0; v < kValueCount; ++v) {
        const ValueColumn& c = kValueColumns[v];
        if (c.climate ? !climate : !channels) continue;
        const std::string x = table + ".v" + std::to_string(v) + "_";
        if (!s.empty()) s += ", ";
        s += "coalesce(" + x + "n, 0), " + x + "min, " + x + "max, coalesce(" + x + "sum, 0)";
        if (c.hasState) s += ", " + x + "state";
    }
    return s;
}

int CreateSchema(sqlite3* db)
{
    std::string ddl =
        "CREATE TABLE instrument(id INTEGER PRIMARY KEY, identity TEXT NOT NULL UNIQUE);"
        "CREATE TABLE session(id INTEGER PRIMARY KEY, instrument INTEGER NOT NULL, start_ms INTEGER NOT NULL,"
        " last_ms INTEGER NOT NULL, end_ms INTEGER, end_reason INTEGER NOT NULL DEFAULT 0, port TEXT NOT NULL);"
        "CREATE INDEX session_by_time ON session(instrument, start_ms);"
        "CREATE TABLE alarm(instrument INTEGER NOT NULL, kind TEXT NOT NULL, start_ms INTEGER NOT NULL,"
        " end_ms INTEGER, peak REAL NOT NULL, ack_ms INTEGER, PRIMARY KEY(instrument, kind, start_ms)) WITHOUT ROWID;";
    ddl += "CREATE TABLE sample(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL" + RawColumnsDdl(false) +
           ", PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";
    ddl += "CREATE TABLE climate(instrument INTEGER NOT NULL, t_ms INTEGER NOT NULL" + RawColumnsDdl(true) +
           ", PRIMARY KEY(instrument, t_ms)) WITHOUT ROWID;";
    for (int t = 1; t < kTierCount; ++t) ddl += SummaryDdl(static_cast<Tier>(t), kSummaryTables[t]);
    ddl += kFlashDdl;
    ddl += kSiteDdl;
    ddl += kNetworkFlashDdl;
    ddl += ViewsDdl();
    ddl += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    return Exec(db, ddl);
}

int MigrateSchema(sqlite3* db, int version)
{
    if (version == 1) {
        const int rc = MigrateFrom1(db);
        if (rc != SQLITE_OK) return rc;
    }
    if (version <= 2) {
        const int rc = Exec(db, kFlashDdl);
        if (rc != SQLITE_OK) return rc;
    }
    if (version <= 3) {
        const int rc = Exec(db, std::string(kSiteDdl) + kMoveSiteWarnings);
        if (rc != SQLITE_OK) return rc;
    }
    if (version <= 4) {
        const int rc = Exec(db, kNetworkFlashDdl);
        if (rc != SQLITE_OK) return rc;
    }
    return Exec(db, ViewsDdl() + "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";");
}

}  // namespace quorel::history
