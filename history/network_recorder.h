// Records the lightning network's flashes into the history database.
//
// Flashes are buffered and committed in one transaction at most about once
// a second (by the clock given to pass()), so a slow disk never holds up
// the main loop; only a full buffer commits from within onNetworkFlash.
// The feed has already dropped flashes outside its coverage. The distance
// from the station's position comes from the function given at
// construction (none: the distance stays empty).
//
// A failure of the disk stops recording for good, as the readings'
// recorder does: state() turns Stopped; a lock held by another program
// keeps the flashes for the next try while the buffer has room.
#pragma once

#include "history/recorder.h"
#include "history/store.h"
#include "readings/lightning.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorel::history {

class NetworkRecorder : public LightningSink {
public:
    static constexpr std::int64_t kCommitIntervalNs = Recorder::kCommitIntervalNs;
    static constexpr std::size_t kMaxBuffered = Recorder::kMaxBuffered;

    using DistanceKm = std::function<std::optional<double>(double latitude, double longitude)>;

    explicit NetworkRecorder(Store& store, DistanceKm distance = {});
    ~NetworkRecorder() override;
    NetworkRecorder(const NetworkRecorder&) = delete;
    NetworkRecorder& operator=(const NetworkRecorder&) = delete;

    void onNetworkFlash(const NetworkFlash& flash) override;

    // After a poll step, with the monotonic clock: commits when a second has
    // passed since the last commit and flashes wait.
    void pass(std::int64_t monotonicNs);
    // Commits what is buffered now (e.g. when the program ends).
    void flush();

    RecorderState state() const { return state_; }
    StoreError error() const { return error_; }
    std::size_t buffered() const { return buffer_.size(); }
    std::int64_t commits() const { return commits_; }
    std::int64_t committedFlashes() const { return committedFlashes_; }

    static NetworkFlashEntry ToEntry(const NetworkFlash& flash, const DistanceKm& distance);

private:
    bool commit();

    Store& store_;
    DistanceKm distance_;
    RecorderState state_ = RecorderState::Recording;
    StoreError error_ = StoreError::None;
    std::vector<NetworkFlashEntry> buffer_;
    std::optional<std::int64_t> lastCommitNs_;
    std::int64_t commits_ = 0;
    std::int64_t committedFlashes_ = 0;
};

}  // namespace quorel::history
