#include "history/recorder.h"

#include <algorithm>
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

Recorder::Recorder(Store& store, RecorderGroup& group) : Recorder(store)
{
    group_ = &group;
    group_->join(this);
}

Recorder::~Recorder()
{
    flush();
    if (group_ != nullptr) group_->leave(this);
}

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
    if (group_ != nullptr) group_->reading(identity.time.monotonicNs);
}

void Recorder::onReading(const Reading& reading)
{
    if (state_ != RecorderState::Recording) return;
    buffer_.push_back(ToSample(reading));
    if (group_ != nullptr) {
        group_->reading(reading.time.monotonicNs);
    } else if (reading.time.monotonicNs - lastCommitNs_ >= kCommitIntervalNs) {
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
        failed(store_.error());
        return false;
    }
    committed();
    if (commits_ % kPruneEveryCommits == 0) store_.pruneSlice(kPruneRows);
    return true;
}

bool Recorder::failed(StoreError error)
{
    // A lock held by another program may pass: keep the readings and try
    // again with the next commit while the buffer has room.
    if (error == StoreError::Busy && buffer_.size() < kMaxBuffered) return true;
    stop(error);
    return false;
}

void Recorder::committed()
{
    committedReadings_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    ++commits_;
}

void Recorder::flush() { commit(); }

RecorderGroup::~RecorderGroup()
{
    // Members outliving their group commit on their own from now on.
    for (Recorder* member : members_) member->group_ = nullptr;
}

void RecorderGroup::join(Recorder* member) { members_.push_back(member); }

void RecorderGroup::leave(Recorder* member) { std::erase(members_, member); }

void RecorderGroup::reading(std::int64_t monotonicNs)
{
    if (!started_) {
        started_ = true;
        lastCommitNs_ = newestNs_ = monotonicNs;
    }
    newestNs_ = std::max(newestNs_, monotonicNs);
    if (newestNs_ - lastCommitNs_ >= Recorder::kCommitIntervalNs) due_ = true;
}

void RecorderGroup::pass()
{
    if (!due_) return;
    commitAll();
}

void RecorderGroup::flush() { commitAll(); }

void RecorderGroup::commitAll()
{
    due_ = false;
    lastCommitNs_ = newestNs_;
    std::vector<Recorder*> due;
    for (Recorder* member : members_) {
        member->commitDue_ = false;
        if (member->state_ == RecorderState::Recording && !member->buffer_.empty()) due.push_back(member);
    }
    if (due.empty()) return;
    auto failAll = [](const std::vector<Recorder*>& members, StoreError error) {
        for (Recorder* member : members)
            if (member->state_ == RecorderState::Recording) member->failed(error);
    };
    if (!store_.beginBatch()) {
        failAll(due, store_.error());
        return;
    }
    std::vector<Recorder*> written;
    written.reserve(due.size());
    for (Recorder* member : due) {
        if (store_.append(member->session_, member->buffer_)) {
            written.push_back(member);
            continue;
        }
        const StoreError error = store_.error();
        if (!store_.inBatch()) {
            // The whole transaction is gone: every member in it failed.
            failAll(due, error);
            return;
        }
        member->failed(error);
    }
    if (!store_.commitBatch()) {
        failAll(written, store_.error());
        return;
    }
    for (Recorder* member : written) member->committed();
    ++commits_;
    if (commits_ % Recorder::kPruneEveryCommits == 0) store_.pruneSlice(Recorder::kPruneRows);
}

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
