// The lightning network's flashes in the history: one row per flash, with
// its place, its distance from the station and when the feed delivered it.
#include "history/store.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "history/sqlite_statement.h"

namespace quorel::history {

namespace {

bool Storable(const NetworkFlashEntry& f)
{
    static const char* const kKinds[] = {"ground", "cloud", "unknown"};
    const bool known = std::find(std::begin(kKinds), std::end(kKinds), f.kind) != std::end(kKinds);
    // Half the Earth's circumference bounds any distance on it.
    const bool distance = !f.distanceKm || (std::isfinite(*f.distanceKm) && *f.distanceKm >= 0 && *f.distanceKm <= 20100);
    return known && distance && f.utcMs >= 0 && f.utcMs <= kMaxUtcMs && f.receivedUtcMs >= 0 &&
           f.receivedUtcMs <= kMaxUtcMs && std::isfinite(f.latitude) && std::isfinite(f.longitude) &&
           std::fabs(f.latitude) <= 90 && std::fabs(f.longitude) <= 180;
}

}  // namespace

bool Store::addNetworkFlashes(const std::vector<NetworkFlashEntry>& flashes)
{
    if (db_ == nullptr) return false;
    if (flashes.empty()) return true;
    const bool own = !batch_;
    if (own && !exec("BEGIN IMMEDIATE")) return false;
    {
        Statement q(db_, "INSERT OR REPLACE INTO network_flash VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!q.ok()) return fail(q.rc()) || (own && rollback());
        for (const NetworkFlashEntry& f : flashes) {
            if (!Storable(f)) continue;
            q.bind(1, f.utcMs);
            q.bind(2, std::optional<double>(f.latitude));
            q.bind(3, std::optional<double>(f.longitude));
            q.bind(4, f.kind);
            q.bind(5, f.distanceKm);
            q.bind(6, f.receivedUtcMs);
            const int rc = q.step();
            q.reset();
            if (rc != SQLITE_DONE) {
                fail(rc);
                return own && rollback();
            }
        }
    }
    if (!own || exec("COMMIT")) return true;
    return rollback();
}

std::vector<NetworkFlashEntry> Store::networkFlashes(std::int64_t fromMs, std::int64_t toMs, int limit)
{
    std::vector<NetworkFlashEntry> out;
    if (db_ == nullptr || limit <= 0) return out;
    Statement q(db_, "SELECT t_ms, received_ms, latitude, longitude, kind, distance_km FROM network_flash"
                     " WHERE t_ms >= ?1 AND t_ms <= ?2 ORDER BY t_ms LIMIT ?3");
    q.bind(1, fromMs);
    q.bind(2, toMs);
    q.bind(3, static_cast<std::int64_t>(limit));
    while (q.step() == SQLITE_ROW)
        out.push_back({q.i64(0), q.i64(1), q.real(2), q.real(3), q.text(4), q.optReal(5)});
    return out;
}

Store::NetworkTally Store::networkTally(std::int64_t fromMs, std::int64_t toMs)
{
    NetworkTally tally;
    if (db_ == nullptr) return tally;
    Statement q(db_, "SELECT count(*), min(distance_km) FROM network_flash WHERE t_ms >= ?1 AND t_ms <= ?2");
    q.bind(1, fromMs);
    q.bind(2, toMs);
    if (q.step() == SQLITE_ROW) tally = {q.i64(0), q.optReal(1)};
    return tally;
}

}  // namespace quorel::history
