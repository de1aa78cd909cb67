// The alarm log: one row per alarm of one kind on one instrument, updated
// as it goes from start to end and acknowledgement.
#include "history/store.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "history/sqlite_statement.h"

namespace quorel::history {

bool Store::upsertAlarm(const AlarmLogEntry& e)
{
    if (db_ == nullptr || e.startUtcMs < 0 || e.startUtcMs > kMaxUtcMs || !std::isfinite(e.peak)) return false;
    if (!e.site.empty()) {
        Statement q(db_, "INSERT OR REPLACE INTO site_alarm VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        q.bind(1, Cut(e.site));
        q.bind(2, Cut(e.kind));
        q.bind(3, Cut(e.instrument));
        q.bind(4, e.startUtcMs);
        q.bind(5, e.endUtcMs);
        q.bind(6, std::optional<double>(e.peak));
        q.bind(7, e.acknowledgedUtcMs);
        const int rc = q.step();
        return rc == SQLITE_DONE || fail(rc);
    }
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
    return rollback();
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

std::vector<AlarmLogEntry> Store::alarmLog(std::int64_t fromMs, std::int64_t toMs, int limit)
{
    std::vector<AlarmLogEntry> out;
    if (db_ == nullptr || limit <= 0) return out;
    Statement q(db_,
                "SELECT i.identity, '', a.kind, a.start_ms, a.end_ms, a.peak, a.ack_ms FROM alarm a"
                " JOIN instrument i ON i.id = a.instrument WHERE a.start_ms <= ?2 AND (a.end_ms IS NULL OR a.end_ms >= ?1)"
                " UNION ALL SELECT station, site, kind, start_ms, end_ms, peak, ack_ms FROM site_alarm"
                " WHERE start_ms <= ?2 AND (end_ms IS NULL OR end_ms >= ?1) ORDER BY 4, 3 LIMIT ?3");
    q.bind(1, fromMs);
    q.bind(2, toMs);
    q.bind(3, static_cast<std::int64_t>(limit));
    while (q.step() == SQLITE_ROW) {
        AlarmLogEntry e;
        e.instrument = q.text(0);
        e.site = q.text(1);
        e.kind = q.text(2);
        e.startUtcMs = q.i64(3);
        e.endUtcMs = q.optI64(4);
        e.peak = q.real(5);
        e.acknowledgedUtcMs = q.optI64(6);
        out.push_back(std::move(e));
    }
    return out;
}

std::string Store::stationInstrument(const std::string& station, const std::string& identity)
{
    if (db_ == nullptr) return {};
    {
        Statement q(db_, "SELECT name FROM station_instrument WHERE station = ?1 AND identity = ?2");
        q.bind(1, Cut(station));
        q.bind(2, Cut(identity));
        if (q.step() == SQLITE_ROW) return q.text(0);
    }
    std::string name = Cut(identity);
    {
        Statement taken(db_, "SELECT 1 FROM station_instrument WHERE name = ?1");
        taken.bind(1, name);
        if (taken.step() == SQLITE_ROW) name = Cut(identity + " @ " + station);
    }
    Statement ins(db_, "INSERT INTO station_instrument VALUES (?1, ?2, ?3)");
    ins.bind(1, Cut(station));
    ins.bind(2, Cut(identity));
    ins.bind(3, name);
    const int rc = ins.step();
    if (rc != SQLITE_DONE) {
        fail(rc);
        return {};
    }
    return name;
}

bool Store::addFlash(const FlashEntry& f)
{
    static const char* const kClasses[] = {"near", "medium", "distant"};
    const bool known = std::find(std::begin(kClasses), std::end(kClasses), f.distance) != std::end(kClasses);
    if (db_ == nullptr || f.utcMs < 0 || f.utcMs > kMaxUtcMs || !std::isfinite(f.stepKvPerM) ||
        std::fabs(f.stepKvPerM) > 1000 || !known)
        return false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    const std::int64_t instrument = instrumentId(f.instrument, true);
    bool ok = false;
    if (instrument != 0) {
        Statement q(db_, "INSERT OR REPLACE INTO flash VALUES (?1, ?2, ?3, ?4)");
        q.bind(1, instrument);
        q.bind(2, f.utcMs);
        q.bind(3, static_cast<std::int64_t>(std::llround(f.stepKvPerM * 100)));
        q.bind(4, f.distance);
        const int rc = q.step();
        ok = rc == SQLITE_DONE || fail(rc);
    }
    if (ok && exec("COMMIT")) return true;
    return rollback();
}

std::vector<FlashEntry> Store::flashes(const std::string& instrument, std::int64_t fromMs, std::int64_t toMs,
                                       int limit)
{
    std::vector<FlashEntry> out;
    if (db_ == nullptr || limit <= 0) return out;
    const std::int64_t id = instrumentId(instrument, false);
    if (id == 0) return out;
    Statement q(db_, "SELECT t_ms, step_x100, distance FROM flash WHERE instrument = ?1 AND t_ms >= ?2"
                     " AND t_ms <= ?3 ORDER BY t_ms LIMIT ?4");
    q.bind(1, id);
    q.bind(2, fromMs);
    q.bind(3, toMs);
    q.bind(4, static_cast<std::int64_t>(limit));
    while (q.step() == SQLITE_ROW) out.push_back({Cut(instrument), q.i64(0), q.i64(1) / 100.0, q.text(2)});
    return out;
}

}  // namespace quorel::history
