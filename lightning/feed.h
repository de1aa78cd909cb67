// A lightning-location network's feed: a source of lines (an MQTT topic, an
// adapter program's output, a replayed file) read into flashes, and the
// feed's state, all on the feed's own LightningBus. No clock of its own:
// pass() is handed the host's time on the main thread, so keepalive and
// back-off run on whatever clock the caller keeps.
//
// The state: Connecting from the start until the first message the feed
// can use; Live while such messages come; Lost after keepaliveMinutes
// without one, or at once when the source fails (the broker's connection
// lost, the adapter ended, the file unreadable). A message counts when it
// is a flash, kept or beyond the coverage; a message that is no flash, or
// a flash out of time, does not keep the feed alive. Back from a failure
// the feed is Connecting again until a message comes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lightning/flash_parser.h"
#include "readings/lightning.h"
#include "readings/readings.h"

namespace quorel::lightning {

struct SourceLine {
    std::string text;
    bool tooLong = false;  // dropped on arrival: longer than kMaxMessageBytes
};

// Why a source cannot deliver.
enum class Fault { None, ClientSetup, BrokerUnreachable, BrokerLost, AdapterEnded, AdapterNotStarted, FileUnreadable };

struct SourceFailure {
    Fault fault = Fault::None;
    std::string detail;  // AdapterEnded: "STATUS;SECONDS" or "signal;SECONDS"; otherwise the system's words
    bool operator==(const SourceFailure&) const = default;
};

// Where the lines come from. Main thread only.
class FeedSource {
public:
    virtual ~FeedSource() = default;
    virtual void start(const HostTime& now) = 0;
    // The lines that arrived since the last call, at most `max`.
    virtual void take(const HostTime& now, std::size_t max, std::vector<SourceLine>& lines) = 0;
    // Why the source cannot deliver now; Fault::None while it can.
    virtual SourceFailure failure() const = 0;
    // Messages the source itself dropped since its start (a full queue).
    virtual std::uint64_t overflowed() const { return 0; }
    // Lines for the journal since the last call (an adapter's standard error).
    virtual std::vector<std::string> takeNotes(int /*lang*/) { return {}; }
    virtual void stop() = 0;
};

enum class LostCause { None, NoMessage, SourceFailed };

// The causes of a drop: the refusals, then the source's full queue.
inline constexpr std::size_t kDropCauses = kRefusalCount + 1;

// Messages dropped since the last report, per cause.
struct DropReport {
    std::array<std::uint64_t, kDropCauses> counts{};
    std::uint64_t total() const;
};

inline constexpr std::size_t kMaxLinesPerPass = 2000;
inline constexpr std::int64_t kFlashWindowNs = 10 * 60'000'000'000LL;
inline constexpr std::int64_t kDropReportEveryNs = 60'000'000'000LL;

class LightningFeed {
public:
    // `describe`: the source as the journal names it (no secret in it).
    LightningFeed(std::unique_ptr<FeedSource> source, FeedFormat format, int keepaliveMinutes, std::string describe);
    ~LightningFeed();
    LightningFeed(const LightningFeed&) = delete;
    LightningFeed& operator=(const LightningFeed&) = delete;

    LightningBus& bus() { return bus_; }
    // The first pass starts the source; each takes what arrived, delivers
    // the flashes and says a change of state on the bus.
    void pass(const HostTime& now);
    // Stops the source; the state is Off.
    void stop(const HostTime& now);

    const FeedStatus& status() const { return status_; }
    LostCause lostCause() const { return lostCause_; }
    // While lost for SourceFailed: what failed.
    const SourceFailure& failure() const { return failure_; }
    int keepaliveMinutes() const { return keepaliveMinutes_; }
    const std::string& describe() const { return describe_; }
    // Flashes delivered within the last 10 minutes before the last pass.
    int flashes10min() const { return static_cast<int>(recent_.size()); }
    // Messages dropped since the start, every cause.
    std::uint64_t dropped() const { return dropped_; }
    // The drops since the last report, at most once a minute; none when
    // nothing was dropped.
    std::optional<DropReport> takeDropReport(const HostTime& now);
    // The source's lines for the journal.
    std::vector<std::string> takeNotes(int lang) { return source_->takeNotes(lang); }

private:
    void setStatus(FeedState state, const HostTime& now, std::string reason, LostCause cause = LostCause::None);

    std::unique_ptr<FeedSource> source_;
    FeedFormat format_;
    int keepaliveMinutes_;
    std::string describe_;
    LightningBus bus_;
    FeedStatus status_;
    LostCause lostCause_ = LostCause::None;
    SourceFailure failure_;
    bool started_ = false;
    std::int64_t lastHeardNs_ = 0;  // monotonic: the start, then the last message that counted
    std::deque<std::int64_t> recent_;  // monotonic times of the flashes delivered in the window
    std::uint64_t dropped_ = 0;
    std::uint64_t overflowSeen_ = 0;
    DropReport pending_;
    std::optional<std::int64_t> lastReportNs_;
    std::vector<SourceLine> lines_;
};

}  // namespace quorel::lightning
