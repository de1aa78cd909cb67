// Reading the history: instruments, sessions, buckets for a plot and rows
// for an export. Every query runs through eachRow(): the instrument's id
// as ?1, the time bounds as ?2 and ?3 and one more number as ?4.
#include "history/store.h"

#include "history/schema.h"
#include "history/sqlite_statement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace quorel::history {

namespace {

// Buckets in steps while they are being filled, keyed by (bucket, session).
using BucketMap = std::map<std::pair<std::int64_t, std::int64_t>, Bucket>;

void AddStep(Stats& st, std::int64_t steps)
{
    const auto v = static_cast<double>(steps);
    st.min = st.count == 0 ? v : std::min(st.min, v);
    st.max = st.count == 0 ? v : std::max(st.max, v);
    st.sum += v;
    ++st.count;
}

void AddState(std::optional<int>& worst, std::optional<int> state)
{
    if (state) worst = std::max(worst.value_or(*state), *state);
}

void AddTime(Bucket& b, std::int64_t t)
{
    b.firstMs = b.readings == 0 ? t : std::min(b.firstMs, t);
    b.lastMs = b.readings == 0 ? t : std::max(b.lastMs, t);
    ++b.readings;
}

// Reads ValueAggregates() of the values chosen, from column `c` on.
int ReadValues(const Statement& q, int c, Bucket& b, bool channels, bool climate)
{
    for (int v = 0; v < kValueCount; ++v) {
        if (kValueColumns[v].climate ? !climate : !channels) continue;
        Stats& st = b.values[v];
        st.count = q.i64(c++);
        st.min = q.real(c++);
        st.max = q.real(c++);
        st.sum = q.real(c++);
        if (kValueColumns[v].hasState) b.worstState[v] = q.optInt(c++);
    }
    return c;
}

// From steps to the values' units.
Bucket InUnits(Bucket b)
{
    for (int v = 0; v < kValueCount; ++v) {
        Stats& st = b.values[v];
        if (st.count == 0) {
            st = Stats{};
            continue;
        }
        st.min = FromSteps(st.min, v);
        st.max = FromSteps(st.max, v);
        st.sum = FromSteps(st.sum, v);
    }
    return b;
}

}  // namespace

bool Store::eachRow(const std::string& identity, const std::string& sql, std::int64_t a, std::int64_t b,
                    std::int64_t c, const std::function<void(const Statement&)>& row)
{
    if (db_ == nullptr) return false;
    const std::int64_t instrument = instrumentId(identity, false);
    if (instrument == 0) return false;
    Statement q(db_, sql);
    if (!q.ok()) return fail(q.rc());
    q.bind(1, instrument);
    q.bind(2, a);
    q.bind(3, b);
    q.bind(4, c);
    int rc = SQLITE_ROW;
    while ((rc = q.step()) == SQLITE_ROW) row(q);
    return rc == SQLITE_DONE || fail(rc);
}

std::vector<std::string> Store::instruments()
{
    std::vector<std::string> out;
    if (db_ == nullptr) return out;
    // An instrument is one that has readings: a name the alarm log or the
    // flashes know alone is none.
    Statement q(db_, "SELECT identity FROM instrument i WHERE EXISTS (SELECT 1 FROM session s WHERE s.instrument = i.id)"
                     " ORDER BY identity LIMIT 1000");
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
    // A bucket starting before `from` still holds readings inside it.
    const std::int64_t lo = tier == Tier::Raw ? fromMs : FloorTo(fromMs, step);

    BucketMap buckets;
    if (tier != Tier::Raw) {
        const bool climate = SummaryHasClimate(tier);
        const std::string sql = "SELECT bucket_ms / ?4 AS k, session, " + TimeAggregates(tier) + ", " +
                                ValueAggregates(tier, true, climate) + " FROM " + SummaryTable(tier) +
                                " WHERE instrument = ?1 AND bucket_ms >= ?2 AND bucket_ms <= ?3 GROUP BY k, session";
        eachRow(identity, sql, lo, toMs, bucket, [&](const Statement& q) {
            Bucket& b = buckets[{q.i64(0), q.i64(1)}];
            b.session = q.i64(1);
            b.readings = q.i64(2);
            b.firstMs = q.i64(3);
            b.lastMs = q.i64(4);
            ReadValues(q, 5, b, true, climate);
        });
    }
    if (tier == Tier::Raw || tier == Tier::Second) {
        // Readings carry no session: each belongs to the instrument's latest
        // session started by its time.
        std::vector<std::pair<std::int64_t, std::int64_t>> starts;  // (start, id)
        eachRow(identity,
                "SELECT start_ms, id FROM session WHERE instrument = ?1 AND start_ms <= ?3 AND start_ms >="
                " coalesce((SELECT max(start_ms) FROM session WHERE instrument = ?1 AND start_ms <= ?2), 0)"
                " ORDER BY start_ms LIMIT ?4",
                lo, toMs, 100000, [&](const Statement& q) { starts.emplace_back(q.i64(0), q.i64(1)); });
        if (starts.empty()) return out;
        const auto sessionAt = [&](std::int64_t t) {
            auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(t, std::numeric_limits<std::int64_t>::max()));
            return it == starts.begin() ? starts.front().second : std::prev(it)->second;
        };
        if (tier == Tier::Raw) {
            std::string sql = "SELECT t_ms";
            for (int v = 0; v < kValueCount; ++v) {
                if (kValueColumns[v].climate) continue;
                sql += ", " + StepColumn(v) + ", " + kValueColumns[v].stem + "_state";
            }
            sql += " FROM sample WHERE instrument = ?1 AND t_ms >= ?2 AND t_ms <= ?3 LIMIT ?4";
            eachRow(identity, sql, lo, toMs, kScanRows * 10, [&](const Statement& q) {
                const std::int64_t t = q.i64(0);
                const std::int64_t session = sessionAt(t);
                Bucket& b = buckets[{t / bucket, session}];
                b.session = session;
                AddTime(b, t);
                for (int v = 0, c = 1; v < kValueCount; ++v) {
                    if (kValueColumns[v].climate) continue;
                    if (!q.null(c)) AddStep(b.values[v], q.i64(c));
                    AddState(b.worstState[v], q.optInt(c + 1));
                    c += 2;
                }
            });
        }
        // The climate of the span from its own readings, into the buckets of
        // the readings taken with it.
        const std::int64_t end = tier == Tier::Raw ? toMs + 1 : FloorTo(toMs, step) + step;
        eachRow(identity,
                "SELECT t_ms, temp_x10, hum_x10, usb_x100 FROM climate WHERE instrument = ?1 AND t_ms >= ?2"
                " AND t_ms < ?3 LIMIT ?4",
                lo, end, kScanRows * 10, [&](const Statement& q) {
                    const std::int64_t t = q.i64(0);
                    const auto it = buckets.find({t / bucket, sessionAt(t)});
                    if (it == buckets.end()) return;
                    for (int v = kTemperature, c = 1; v <= kUsbVoltage; ++v, ++c)
                        if (!q.null(c)) AddStep(it->second.values[v], q.i64(c));
                });
    }
    out.rows.reserve(buckets.size());
    for (const auto& [key, b] : buckets) out.rows.push_back(InUnits(b));
    std::sort(out.rows.begin(), out.rows.end(),
              [](const Bucket& x, const Bucket& y) { return x.firstMs < y.firstMs; });
    return out;
}

std::vector<Sample> Store::rows(const std::string& identity, Tier tier, std::int64_t afterMs, std::int64_t toMs,
                                int limit)
{
    std::vector<Sample> out;
    if (limit <= 0 || toMs <= afterMs) return out;
    // Per value a numerator and a divisor (a reading: its steps and 1; a
    // summary: the sum and count of the readings), for the channels their
    // state; sessions sharing a bucket are merged into one row.
    std::string sql;
    if (tier == Tier::Raw) {
        sql = "SELECT r.t_ms";
        for (int v = 0; v < kValueCount; ++v) {
            sql += std::string(", ") + (kValueColumns[v].climate ? "c." : "r.") + StepColumn(v) + ", 1";
            if (kValueColumns[v].hasState) sql += std::string(", r.") + kValueColumns[v].stem + "_state";
        }
        sql += " FROM sample r LEFT JOIN climate c ON c.instrument = r.instrument AND c.t_ms = r.t_ms"
               " WHERE r.instrument = ?1 AND r.t_ms > ?2 AND r.t_ms <= ?3 ORDER BY r.t_ms LIMIT ?4";
    } else {
        sql = "SELECT bucket_ms";
        for (int v = 0; v < kValueCount; ++v) {
            if (kValueColumns[v].climate && !SummaryHasClimate(tier)) {
                const std::string x = StepColumn(v);
                const std::string from = " FROM climate c WHERE c.instrument = ?1 AND c.t_ms >= bucket_ms AND c.t_ms < "
                                         "bucket_ms + " + std::to_string(TierStepMs(tier)) + ")";
                sql += ", (SELECT sum(" + x + ")" + from + ", (SELECT count(" + x + ")" + from;
            } else {
                sql += ", sum(" + SummaryColumn(v, "sum") + "), sum(" + SummaryColumn(v, "n") + ")";
            }
            if (kValueColumns[v].hasState) sql += ", max(" + SummaryColumn(v, "state") + ")";
        }
        sql += std::string(" FROM ") + SummaryTable(tier) +
               " WHERE instrument = ?1 AND bucket_ms > ?2 AND bucket_ms <= ?3 GROUP BY bucket_ms ORDER BY bucket_ms"
               " LIMIT ?4";
    }
    eachRow(identity, sql, afterMs, toMs, limit, [&](const Statement& q) {
        Sample s;
        s.utcMs = q.i64(0);
        std::optional<double>* values[kValueCount] = {&s.negative,    &s.positive, &s.discharge,
                                                      &s.temperature, &s.humidity, &s.usbVoltage};
        std::optional<int>* states[3] = {&s.negativeState, &s.positiveState, &s.dischargeState};
        int c = 1;
        for (int v = 0; v < kValueCount; ++v) {
            const int sum = c, count = c + 1;
            c += 2;
            if (!q.null(sum) && q.i64(count) > 0)
                *values[v] = FromSteps(q.real(sum) / static_cast<double>(q.i64(count)), v);
            if (kValueColumns[v].hasState) *states[v] = q.optInt(c++);
        }
        out.push_back(s);
    });
    return out;
}

std::vector<SessionInfo> Store::sessions(const std::string& identity, std::int64_t fromMs, std::int64_t toMs)
{
    std::vector<SessionInfo> out;
    eachRow(identity,
            "SELECT id, start_ms, last_ms, end_ms, end_reason, port FROM session WHERE instrument = ?1"
            " AND start_ms <= ?3 AND coalesce(end_ms, last_ms) >= ?2 ORDER BY start_ms LIMIT ?4",
            fromMs, toMs, 10000, [&](const Statement& q) {
                SessionInfo s;
                s.id = q.i64(0);
                s.startMs = q.i64(1);
                s.lastMs = q.i64(2);
                s.endMs = q.optI64(3);
                s.end = static_cast<SessionEnd>(std::clamp<std::int64_t>(q.i64(4), 0, 3));
                s.port = q.text(5);
                out.push_back(s);
            });
    return out;
}

}  // namespace quorel::history
