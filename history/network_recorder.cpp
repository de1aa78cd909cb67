#include "history/network_recorder.h"

namespace quorel::history {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// Floor division, so a time before 1970 is not rounded up into it.
std::int64_t ToMs(std::int64_t ns) { return ns / kNsPerMs - (ns % kNsPerMs < 0 ? 1 : 0); }

const char* KindKey(NetworkFlashKind kind)
{
    switch (kind) {
    case NetworkFlashKind::Ground: return "ground";
    case NetworkFlashKind::Cloud: return "cloud";
    case NetworkFlashKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace

NetworkRecorder::NetworkRecorder(Store& store, DistanceKm distance) : store_(store), distance_(std::move(distance))
{
    if (store_.error() != StoreError::None || !store_.isOpen()) {
        state_ = RecorderState::Stopped;
        error_ = store_.error() == StoreError::None ? StoreError::CannotOpen : store_.error();
    }
}

NetworkRecorder::~NetworkRecorder() { flush(); }

NetworkFlashEntry NetworkRecorder::ToEntry(const NetworkFlash& flash, const DistanceKm& distance)
{
    NetworkFlashEntry e;
    e.utcMs = ToMs(flash.timeUtcNs);
    e.receivedUtcMs = ToMs(flash.receivedUtcNs);
    e.latitude = flash.latitude;
    e.longitude = flash.longitude;
    e.kind = KindKey(flash.kind);
    if (distance) e.distanceKm = distance(flash.latitude, flash.longitude);
    return e;
}

void NetworkRecorder::onNetworkFlash(const NetworkFlash& flash)
{
    if (state_ != RecorderState::Recording) return;
    buffer_.push_back(ToEntry(flash, distance_));
    if (buffer_.size() >= kMaxBuffered) commit();
}

void NetworkRecorder::pass(std::int64_t monotonicNs)
{
    if (!lastCommitNs_) lastCommitNs_ = monotonicNs;
    if (buffer_.empty() || monotonicNs - *lastCommitNs_ < kCommitIntervalNs) return;
    lastCommitNs_ = monotonicNs;
    commit();
}

void NetworkRecorder::flush() { commit(); }

bool NetworkRecorder::commit()
{
    if (state_ != RecorderState::Recording || buffer_.empty()) return true;
    if (!store_.addNetworkFlashes(buffer_)) {
        const StoreError error = store_.error() == StoreError::None ? StoreError::Io : store_.error();
        // A lock held by another program may pass: keep the flashes while
        // the buffer has room.
        if (error == StoreError::Busy && buffer_.size() < kMaxBuffered) return false;
        state_ = RecorderState::Stopped;
        error_ = error;
        buffer_.clear();
        buffer_.shrink_to_fit();
        return false;
    }
    committedFlashes_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    ++commits_;
    return true;
}

}  // namespace quorel::history
