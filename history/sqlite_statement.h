// The store's SQLite plumbing: one prepared statement, the store's errors by
// SQLite result code, and the values as stored (integers in the
// instrument's own step).
#pragma once

#include "history/store.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace quorel::history {

constexpr std::int64_t kDayMs = 86'400'000;
// Latest accepted time: 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kMaxUtcMs = 253'402'300'799'999;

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

    void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, const std::string& v)
    {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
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
        rc_ = stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_MISUSE;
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
    std::optional<std::int64_t> optI64(int c) const
    {
        return null(c) ? std::nullopt : std::optional<std::int64_t>(i64(c));
    }
    std::string text(int c) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
        return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_MISUSE;
};

// The store's error for an SQLite result code.
StoreError ErrorOf(int code);

// One stored value: its column stem, how many steps make one unit (the
// instrument's resolution: 100 for 0.01 kV/m), whether a state goes with
// it, and whether it is a climate value (read on some poll steps only, kept
// in the climate table).
struct ValueColumn {
    const char* stem;
    int scale;
    bool hasState;
    bool climate;
};
inline constexpr ValueColumn kValueColumns[kValueCount] = {
    {"neg", 100, true, false},   {"pos", 100, true, false},  {"dis", 10, true, false},
    {"temp", 10, false, true},   {"hum", 10, false, true},   {"usb", 100, false, true},
};

// "neg_x100": the column of a reading in steps.
inline std::string StepColumn(int value)
{
    const ValueColumn& c = kValueColumns[value];
    return std::string(c.stem) + "_x" + std::to_string(c.scale);
}

// A value in whole steps; none when absent, not finite or beyond any
// instrument (the step count stays far inside 64 bits).
inline std::optional<std::int64_t> ToSteps(const std::optional<double>& v, int value)
{
    if (!v || !std::isfinite(*v)) return std::nullopt;
    const double steps = std::round(*v * kValueColumns[value].scale);
    if (std::fabs(steps) > 1e15) return std::nullopt;
    return static_cast<std::int64_t>(steps);
}

inline double FromSteps(double steps, int value) { return steps / kValueColumns[value].scale; }

inline std::int64_t FloorTo(std::int64_t t, std::int64_t step) { return t - t % step; }

// Identity, kind and port texts cut to Store::kMaxText bytes, never inside
// a UTF-8 sequence.
std::string Cut(const std::string& s);

}  // namespace quorel::history
