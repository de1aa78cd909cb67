// Records the stream of readings into the history database.
//
// Readings are buffered and committed in one transaction at most about once
// a second (by the readings' monotonic time). The commit runs in pass(),
// which the program calls after each poll step, so a slow disk never holds
// up a step; only a full buffer commits from within onReading. Closing or
// losing the link commits at once. A program killed at any moment loses
// at most the readings since the last commit, and the database opens cleanly
// afterwards (SQLite's write-ahead log).
//
// A failure of the disk (full, not writable, damaged) stops recording for
// good: state() turns Stopped, message() tells why in the operator's
// language, and the failure callback runs once so the program can show it.
// The other subscribers are not affected.
//
// Recorders of many instruments on one store (the site console's stations)
// belong to a RecorderGroup, which makes their regular commits together: one
// transaction a second for all of them rather than one each.
#pragma once

#include "history/store.h"
#include "readings/readings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorel::history {

enum class RecorderState { Idle, Recording, Stopped };

class RecorderGroup;

class Recorder : public ReadingsSink {
public:
    static constexpr std::int64_t kCommitIntervalNs = 1'000'000'000;
    // A bound on the buffer should the clock stand still or the database
    // stay locked.
    static constexpr std::size_t kMaxBuffered = 512;
    // Retention pruning: one slice of this many rows every so many commits.
    static constexpr int kPruneEveryCommits = 60;
    static constexpr int kPruneRows = 2000;

    // A store that failed to open leaves the recorder Stopped from the start.
    explicit Recorder(Store& store);
    // A member of `group`, which must outlive it: the group makes its
    // regular commits; closing, a lost link and flush() still commit at once.
    Recorder(Store& store, RecorderGroup& group);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void onConnected(const Identity& identity) override;
    void onReading(const Reading& reading) override;
    void onClosed(const HostTime& time) override;
    void onLinkLost(const LinkLoss& loss) override;

    // After a poll step: commits when a second of readings is due (in a
    // group: nothing, the group's pass commits).
    void pass();
    // Commits what is buffered now (e.g. when the program ends).
    void flush();

    RecorderState state() const { return state_; }
    StoreError error() const { return error_; }
    // Why recording stopped, in `lang`; empty unless Stopped.
    std::string message(int lang) const;
    // Runs once, when recording stops because of a failure.
    void setFailureCallback(std::function<void()> callback) { onFailure_ = std::move(callback); }

    const std::string& instrument() const { return identity_; }
    std::int64_t commits() const { return commits_; }
    std::int64_t committedReadings() const { return committedReadings_; }

    static Sample ToSample(const Reading& reading);

private:
    friend class RecorderGroup;
    bool commit();
    // After a write that failed with `error`: true when the readings are
    // kept for the next try (a lock that may pass), else recording stops.
    bool failed(StoreError error);
    void committed();
    void endSession(std::int64_t utcMs, SessionEnd how);
    void stop(StoreError error);

    Store& store_;
    RecorderState state_ = RecorderState::Idle;
    StoreError error_ = StoreError::None;
    std::function<void()> onFailure_;
    std::string identity_;
    std::int64_t session_ = 0;
    std::vector<Sample> buffer_;
    std::int64_t lastCommitNs_ = 0;
    bool commitDue_ = false;
    std::int64_t commits_ = 0;
    std::int64_t committedReadings_ = 0;
    RecorderGroup* group_ = nullptr;
};

// Recorders on one store that commit together. Once a second of readings
// has passed (by the newest reading's monotonic time, of any member), the
// pass after it writes every member's buffered readings in one transaction,
// each under its own savepoint. A failure of one member's rows stops that
// member only; a failure of the transaction (a full disk, I/O) stops each
// member in it, as its own commit would have; a lock held by another
// program keeps their readings for the next try.
class RecorderGroup {
public:
    explicit RecorderGroup(Store& store) : store_(store) {}
    ~RecorderGroup();
    RecorderGroup(const RecorderGroup&) = delete;
    RecorderGroup& operator=(const RecorderGroup&) = delete;

    // After each pass: commits when a second of readings is due.
    void pass();
    // Commits what every member has buffered now.
    void flush();
    // Transactions committed for the members.
    std::int64_t commits() const { return commits_; }

private:
    friend class Recorder;
    void join(Recorder* member);
    void leave(Recorder* member);
    void reading(std::int64_t monotonicNs);
    void commitAll();

    Store& store_;
    std::vector<Recorder*> members_;
    bool started_ = false;
    bool due_ = false;
    std::int64_t lastCommitNs_ = 0;
    std::int64_t newestNs_ = 0;
    std::int64_t commits_ = 0;
};

}  // namespace quorel::history
