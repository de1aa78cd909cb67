// quorel-evaluate-bench: the evaluation's pace and memory on 30 days of one
// instrument at full rate (15 readings a second, about 39 million). Writes
// the database with direct SQL (or reuses one with --reuse), replays it
// through two configurations and prints the time, readings per second, the
// peak resident memory (VmHWM) and the anonymous memory (smaps_rollup).
//
//   quorel-evaluate-bench [--days N] [--db PATH] [--reuse]
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "evaluation/report.h"
#include "history/store.h"

using namespace quorel;

namespace {

constexpr std::int64_t T0 = 1'798'761'600'000;  // 2027-01-01T00:00:00Z
constexpr std::int64_t STEP_MS = 67;             // 15 readings a second

// "VmHWM:" of /proc/self/status or "Anonymous:" of smaps_rollup, in kB.
long Field(const char* file, const char* name)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::string(name).size());
    return -1;
}

bool Write(const std::string& path, int days)
{
    std::remove(path.c_str());
    { history::Store store(path); if (!store.isOpen()) return false; }  // the schema as the program makes it
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                     "INSERT INTO instrument(id, identity) VALUES(1, 'BENCH-0001');", nullptr, nullptr, nullptr);
    const std::int64_t end = T0 + days * 86'400'000LL;
    const std::string session = "INSERT INTO session(instrument, start_ms, last_ms, end_ms, end_reason, port)"
                                " VALUES(1, " + std::to_string(T0) + ", " + std::to_string(end - STEP_MS) + ", " +
                                std::to_string(end) + ", 1, 'bench')";
    sqlite3_exec(db, session.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sample(instrument, t_ms, neg_x100, neg_state, pos_x100, pos_state, dis_x10,"
                           " dis_state) VALUES(1, ?1, ?2, 0, ?3, 0, ?4, 0)", -1, &insert, nullptr);
    std::int64_t n = 0;
    for (std::int64_t t = T0; t < end; t += STEP_MS, ++n) {
        // A storm of two hours each afternoon: the field swings past ±1 kV/m
        // with discharges; calm fair weather the rest of the day.
        const double hour = static_cast<double>((t - T0) % 86'400'000) / 3'600'000.0;
        const bool storm = hour >= 14 && hour < 16;
        const double field = storm ? 2.5 * std::sin((hour - 14) * 9.0) : 0.15 + 0.05 * std::sin(hour);
        sqlite3_bind_int64(insert, 1, t);
        sqlite3_bind_int64(insert, 2, -std::llround(std::fabs(field) * 100));
        sqlite3_bind_int64(insert, 3, std::llround(std::max(0.0, field) * 100));
        sqlite3_bind_int64(insert, 4, storm && n % 900 == 0 ? 120 : 0);
        if (sqlite3_step(insert) != SQLITE_DONE) return false;
        sqlite3_reset(insert);
        if (n % 2'000'000 == 0) sqlite3_exec(db, "COMMIT; BEGIN;", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    int days = 30;
    std::string path = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                       "/quorel-evaluate-bench.sqlite";
    bool reuse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reuse") reuse = true;
        else if (arg == "--days" && i + 1 < argc) days = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--db" && i + 1 < argc) path = argv[++i];
        else {
            std::fprintf(stderr, "usage: quorel-evaluate-bench [--days N] [--db PATH] [--reuse]\n");
            return 2;
        }
    }
    if (!reuse) {
        const auto start = std::chrono::steady_clock::now();
        if (!Write(path, days)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %d days in %.1f s: %s\n", days,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), path.c_str());
    }

    // The fixed rule and the program's own alarms at 1 kV/m, side by side.
    evaluation::Setup setup;
    setup.inputs = {path};
    evaluation::Configuration fixed{"fixed rule", {}, {}, {}, {}};
    fixed.warning.enabled = false;
    fixed.alarms.negativeField = {true, -1.0, 0, 0, 900};
    fixed.alarms.positiveField = {true, 1.0, 0, 0, 900};
    evaluation::Configuration own{"own alarms at 1 kV/m", {}, {}, {}, {}};
    own.warning.enabled = false;
    own.alarms.negativeField.enabled = own.alarms.positiveField.enabled = true;
    own.alarms.negativeField.setpoint = -1.0;
    own.alarms.positiveField.setpoint = 1.0;
    setup.configs = {fixed, own};
    setup.flashes = std::vector<alarms::ReferenceFlash>{};

    const auto start = std::chrono::steady_clock::now();
    evaluation::Evaluation evaluation(std::move(setup));
    if (evaluation.run() != evaluation::Evaluation::Status::Done) {
        std::fprintf(stderr, "%s\n", evaluation.error()->text(1).c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto readings = evaluation.readings();
    std::printf("replayed %lld readings through %zu configurations in %.1f s: %.0f readings/s\n",
                static_cast<long long>(readings), evaluation.results().size(), seconds,
                static_cast<double>(readings) / seconds);
    for (const auto& r : evaluation.results())
        std::printf("  %s: %d warnings\n", r.name.c_str(), r.total.warnings);
    std::printf("peak resident (VmHWM) %.1f MiB, anonymous %.1f MiB\n", Field("/proc/self/status", "VmHWM:") / 1024.0,
                Field("/proc/self/smaps_rollup", "Anonymous:") / 1024.0);
    return 0;
}
