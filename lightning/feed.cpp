#include "lightning/feed.h"

#include <numeric>

#include "lightning/texts.h"

namespace quorel::lightning {
namespace {

// More flashes in 10 minutes than any storm brings: the count saturates.
constexpr std::size_t kMaxRecent = 200'000;

}  // namespace

std::uint64_t DropReport::total() const { return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}); }

LightningFeed::LightningFeed(std::unique_ptr<FeedSource> source, FeedFormat format, int keepaliveMinutes,
                             std::string describe)
    : source_(std::move(source)), format_(std::move(format)), keepaliveMinutes_(keepaliveMinutes),
      describe_(std::move(describe))
{
}

LightningFeed::~LightningFeed()
{
    if (started_) source_->stop();
}

void LightningFeed::setStatus(FeedState state, const HostTime& now, std::string reason, LostCause cause)
{
    if (status_.state == state && status_.reason == reason) return;
    if (status_.state != state) status_.sinceUtcMs = now.utcMs;
    status_.state = state;
    status_.reason = std::move(reason);
    lostCause_ = cause;
    bus_.status(status_);
}

void LightningFeed::pass(const HostTime& now)
{
    if (!started_) {
        started_ = true;
        lastHeardNs_ = now.monotonicNs;
        setStatus(FeedState::Connecting, now, ConnectingText(describe_, kEnglish));
        source_->start(now);
    }
    lines_.clear();
    source_->take(now, kMaxLinesPerPass, lines_);
    const std::int64_t nowNs = now.utcMs * 1'000'000;
    for (const SourceLine& line : lines_) {
        const auto parsed = line.tooLong ? std::variant<NetworkFlash, Refusal>(Refusal::TooLong)
                                         : ParseFlash(line.text, format_, nowNs);
        const Refusal* refusal = std::get_if<Refusal>(&parsed);
        if (refusal == nullptr || *refusal == Refusal::BeyondCoverage) {
            lastHeardNs_ = now.monotonicNs;
            if (status_.state != FeedState::Live) setStatus(FeedState::Live, now, "");
        }
        if (refusal != nullptr) {
            ++dropped_;
            ++pending_.counts[static_cast<std::size_t>(*refusal)];
            continue;
        }
        recent_.push_back(now.monotonicNs);
        if (recent_.size() > kMaxRecent) recent_.pop_front();
        bus_.flash(std::get<NetworkFlash>(parsed));
    }
    while (!recent_.empty() && now.monotonicNs - recent_.front() >= kFlashWindowNs) recent_.pop_front();
    if (const std::uint64_t overflowed = source_->overflowed(); overflowed > overflowSeen_) {
        dropped_ += overflowed - overflowSeen_;
        pending_.counts[kRefusalCount] += overflowed - overflowSeen_;
        overflowSeen_ = overflowed;
    }

    const std::int64_t keepaliveNs = std::int64_t{keepaliveMinutes_} * 60'000'000'000LL;
    SourceFailure failure = source_->failure();
    if (failure.fault != Fault::None) {
        failure_ = std::move(failure);
        setStatus(FeedState::Lost, now, FaultText(failure_, kEnglish), LostCause::SourceFailed);
    } else if (now.monotonicNs - lastHeardNs_ >= keepaliveNs) {
        setStatus(FeedState::Lost, now, NoMessageText(keepaliveMinutes_, kEnglish), LostCause::NoMessage);
    } else if (status_.state == FeedState::Lost && lostCause_ == LostCause::SourceFailed) {
        setStatus(FeedState::Connecting, now, WaitingText(describe_, kEnglish));
    }
}

void LightningFeed::stop(const HostTime& now)
{
    if (started_) source_->stop();
    started_ = false;
    recent_.clear();
    setStatus(FeedState::Off, now, "");
}

std::optional<DropReport> LightningFeed::takeDropReport(const HostTime& now)
{
    if (pending_.total() == 0) return std::nullopt;
    if (lastReportNs_ && now.monotonicNs - *lastReportNs_ < kDropReportEveryNs) return std::nullopt;
    lastReportNs_ = now.monotonicNs;
    DropReport report = pending_;
    pending_ = DropReport{};
    return report;
}

}  // namespace quorel::lightning
