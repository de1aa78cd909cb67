// Replays recorded readings as the stream they came from: the history
// database (every instrument in it) or a CSV file in the trend's export
// format. Events come in time order per instrument, handed to a
// ReadingsSink: a session's start as onConnected with the identity, its end
// as onClosed or onLinkLost by how it ended, the readings between them with
// their recorded time (utcMs, and a monotonic time derived from it).
//
// The database is opened read-only and never altered, also while a program
// records into it: with SQLite's read-only flags while its write-ahead log
// exists (a writer is there), as an immutable file when none does, so no
// -wal or -shm file is ever left by the replay. Only the raw readings are
// replayed (the summaries of older days are no readings).
//
// A CSV file has no sessions: its instrument is named after the file's base
// name, and a gap of more than 60 s between readings counts as the
// instrument closed at the last reading before it.
//
// Pure readers: no Qt GUI, no clock. Work comes in bounded steps so a window
// can run a replay from a timer.
#pragma once

#include <algorithm>
#include <limits>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "readings/readings.h"

struct sqlite3;

namespace quorel::history {

// Why a file was refused: the file, the line (0: none) and what.
struct ReplayError {
    std::string file;
    std::size_t line = 0;
    const LocalText* what = nullptr;
    std::string detail;
    std::string text(int lang) const;
};

// A gap between CSV readings longer than this ends a session.
inline constexpr std::int64_t CSV_SESSION_GAP_MS = 60'000;

// The host time a recorded reading is replayed at.
// A time beyond what nanoseconds in 64 bits hold (a damaged file) is held
// at that bound rather than wrapped.
inline HostTime ReplayTime(std::int64_t utcMs)
{
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return HostTime{utcMs, std::clamp(utcMs, -limit, limit) * 1'000'000};
}

// One instrument's recorded stream.
class ReplaySource {
public:
    virtual ~ReplaySource() = default;
    const std::string& identity() const { return identity_; }
    // Delivers up to `maxReadings` readings and the session events among
    // them; false once everything is delivered (or on an error).
    virtual bool step(ReadingsSink& sink, int maxReadings) = 0;
    virtual std::optional<ReplayError> error() const { return error_; }
    // 0..1 by time.
    virtual double progress() const = 0;
    // The stretches the delivered readings cover (first to last reading of
    // each session), in time order.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& covered() const { return covered_; }
    // The time of the last event delivered.
    std::int64_t lastUtcMs() const { return lastUtcMs_; }
    std::int64_t readings() const { return readings_; }

protected:
    void deliverReading(ReadingsSink& sink, const Reading& reading);
    void endCovered() { inSpan_ = false; }

    std::string identity_;
    std::optional<ReplayError> error_;
    std::vector<std::pair<std::int64_t, std::int64_t>> covered_;
    std::int64_t lastUtcMs_ = 0;
    std::int64_t readings_ = 0;
    bool inSpan_ = false;
};

// The history database, read-only.
class DatabaseReplay {
public:
    // None with `*error` set for a missing file, not a history database,
    // a newer schema or one of version 1 (open it once with the program to
    // convert it).
    static std::unique_ptr<DatabaseReplay> open(const std::string& path, ReplayError* error);
    ~DatabaseReplay();
    DatabaseReplay(const DatabaseReplay&) = delete;
    DatabaseReplay& operator=(const DatabaseReplay&) = delete;

    const std::vector<std::string>& instruments() const { return instruments_; }
    // The stream of one of instruments(); the DatabaseReplay must outlive it.
    std::unique_ptr<ReplaySource> replay(const std::string& identity);

private:
    DatabaseReplay() = default;
    sqlite3* db_ = nullptr;
    std::string path_;
    std::vector<std::string> instruments_;
};

// A CSV file of the trend's export (its header in any of the three
// languages; columns after the known ten are ignored). None with `*error`
// when it cannot be opened or its header is not the export's.
std::unique_ptr<ReplaySource> OpenCsvReplay(const std::string& path, ReplayError* error);
// The same on an open file (taken over and closed; `size` in bytes, for
// the progress), named `path` in messages.
std::unique_ptr<ReplaySource> OpenCsvReplay(std::FILE* file, const std::string& path, std::int64_t size,
                                            ReplayError* error);

// The instrument a CSV file stands for: its base name without ".csv".
std::string CsvInstrumentName(const std::string& path);

}  // namespace quorel::history
