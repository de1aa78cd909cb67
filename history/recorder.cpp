#include "history/recorder.h"

#include <cmath>

namespace quorel::history {

namespace {

std::optional<double> Finite(const std::optional<double>& v)
{
    return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

Recorder::Recorder(Store& store) : store_(store)
{
    if (store_.error() != StoreError::None) {
        state_ = RecorderState::Stopped;
        error_ = store_.error();
    }
}

Recorder::~Recorder() { flush(); }

Sample Recorder::ToSample(const Reading& r)
{
    Sample s;
    s.utcMs = r.time.utcMs;
    s.negative = Finite(SignedNegativeField(r.negativeField.value));
    s.negativeState = r.negativeField.state;
    s.positive = Finite(r.positiveField.value);
    s.positiveState = r.positiveField.state;
    s.discharge = Finite(r.discharge.value);
    s.dischargeState = r.discharge.state;
    if (r.climateRead) {
        s.temperature = Finite(r.temperature);
        s.humidity = Finite(r.humidity);
        s.usbVoltage = Finite(r.usbVoltage);
    }
    return s;
}

void Recorder::stop(StoreError error)
{
    const bool first = state_ != RecorderState::Stopped;
    state_ = RecorderState::Stopped;
    error_ = error == StoreError::None ? StoreError::Io : error;
    buffer_.clear();
    buffer_.shrink_to_fit();
    session_ = 0;
    if (first && onFailure_) onFailure_();
}

std::string Recorder::message(int lang) const
{
    if (state_ != RecorderState::Stopped) return {};
    return StoreErrorText(error_, store_.path(), lang);
}

void Recorder::onConnected(const Identity& identity)
{
    if (state_ == RecorderState::Stopped) return;
    if (session_ != 0) endSession(identity.time.utcMs, SessionEnd::Closed);
    if (state_ == RecorderState::Stopped) return;
    identity_ = identity.id;
    session_ = store_.beginSession(identity.id, identity.port, identity.time.utcMs);
    if (session_ == 0) {
        stop(store_.error());
        return;
    }
    state_ = RecorderState::Recording;
    lastCommitNs_ = identity.time.monotonicNs;
}

void Recorder::onReading(const Reading& reading)
{
    if (state_ != RecorderState::Recording) return;
    buffer_.push_back(ToSample(reading));
    if (reading.time.monotonicNs - lastCommitNs_ >= kCommitIntervalNs) {
        lastCommitNs_ = reading.time.monotonicNs;
        commitDue_ = true;
    }
    if (buffer_.size() >= kMaxBuffered) commit();
}

void Recorder::pass()
{
    if (!commitDue_) return;
    commitDue_ = false;
    commit();
}

bool Recorder::commit()
{
    commitDue_ = false;
    if (state_ != RecorderState::Recording || buffer_.empty()) return true;
    if (!store_.append(session_, buffer_)) {
        // A lock held by another program may pass: keep the readings and
        // try again with the next commit while the buffer has room.
        if (store_.error() == StoreError::Busy && buffer_.size() < kMaxBuffered) return false;
        stop(store_.error());
        return false;
    }
    committedReadings_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    ++commits_;
    if (commits_ % kPruneEveryCommits == 0) store_.pruneSlice(kPruneRows);
    return true;
}

void Recorder::flush() { commit(); }

void Recorder::endSession(std::int64_t utcMs, SessionEnd how)
{
    if (session_ == 0) return;
    commit();
    if (state_ != RecorderState::Recording) return;
    if (!store_.endSession(session_, utcMs, how)) {
        stop(store_.error());
        return;
    }
    session_ = 0;
    state_ = RecorderState::Idle;
}

void Recorder::onClosed(const HostTime& time) { endSession(time.utcMs, SessionEnd::Closed); }

void Recorder::onLinkLost(const LinkLoss& loss) { endSession(loss.time.utcMs, SessionEnd::Lost); }

}  // namespace quorel::history
