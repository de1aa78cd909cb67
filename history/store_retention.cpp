// Retention: rows past their time are deleted a bounded slice at a time.
#include "history/store.h"

#include "history/sqlite_statement.h"

#include <vector>

namespace quorel::history {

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
    struct Table {
        const char* name;
        const char* key;
        Tier tier;
    };
    static const Table kTables[] = {{"sample", "t_ms", Tier::Raw},
                                    {"climate", "t_ms", Tier::Raw},
                                    {"flash", "t_ms", Tier::Raw},
                                    {"summary_s", "bucket_ms", Tier::Second},
                                    {"summary_m", "bucket_ms", Tier::Minute},
                                    {"summary_10m", "bucket_ms", Tier::TenMinutes},
                                    {"summary_h", "bucket_ms", Tier::Hour}};
    int budget = maxRows;
    bool more = false;
    if (!exec("BEGIN IMMEDIATE")) return false;
    for (const Table& table : kTables) {
        if (budget <= 0) break;
        const std::string name = table.name, key = table.key;
        const std::int64_t cutoff = horizonMs(table.tier);
        // Prepared once per table, not per instrument: the console records
        // hundreds of them.
        Statement q(db_, "SELECT " + key + " FROM " + name + " WHERE instrument = ?1 AND " + key +
                             " < ?2 ORDER BY " + key + " LIMIT 1 OFFSET ?3");
        Statement del(db_, "DELETE FROM " + name + " WHERE instrument = ?1 AND " + key + " < ?2");
        for (std::int64_t id : ids) {
            if (budget <= 0) {
                more = true;
                break;
            }
            // The key of the row `budget` places on bounds this slice.
            std::int64_t bound = cutoff;
            q.bind(1, id);
            q.bind(2, cutoff);
            q.bind(3, static_cast<std::int64_t>(budget));
            if (q.step() == SQLITE_ROW) {
                bound = q.i64(0);
                more = true;
            }
            q.reset();
            del.bind(1, id);
            del.bind(2, bound);
            const int rc = del.step();
            del.reset();
            if (rc != SQLITE_DONE) return fail(rc) || rollback();
            budget -= sqlite3_changes(db_);
        }
    }
    if (budget > 0) {
        // The network's flashes belong to no instrument; kept as the mill's.
        const std::int64_t cutoff = horizonMs(Tier::Raw);
        std::int64_t bound = cutoff;
        Statement q(db_, "SELECT t_ms FROM network_flash WHERE t_ms < ?1 ORDER BY t_ms LIMIT 1 OFFSET ?2");
        q.bind(1, cutoff);
        q.bind(2, static_cast<std::int64_t>(budget));
        if (q.step() == SQLITE_ROW) {
            bound = q.i64(0);
            more = true;
        }
        q.reset();
        Statement del(db_, "DELETE FROM network_flash WHERE t_ms < ?1");
        del.bind(1, bound);
        const int rc = del.step();
        if (rc != SQLITE_DONE) return fail(rc) || rollback();
        budget -= sqlite3_changes(db_);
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
        Statement site(db_, "DELETE FROM site_alarm WHERE end_ms IS NOT NULL AND end_ms < ?1");
        site.bind(1, cutoff);
        site.step();
    }
    if (!exec("COMMIT")) return rollback();
    return more;
}

}  // namespace quorel::history
