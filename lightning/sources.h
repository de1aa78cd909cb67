// The feed's sources: an MQTT topic filter, an adapter program whose
// standard output is one JSON object a line, a replayed file.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lightning/feed.h"
#include "mqtt/subscriber.h"

class QProcess;

namespace quorel::lightning {

// Messages on a topic filter of a broker; the client reconnects by itself.
class MqttSource : public FeedSource {
public:
    MqttSource(mqtt::BrokerSettings broker, std::string filter);
    ~MqttSource() override;
    void start(const HostTime& now) override;
    void take(const HostTime& now, std::size_t max, std::vector<SourceLine>& lines) override;
    SourceFailure failure() const override;
    std::uint64_t overflowed() const override { return client_.dropped(); }
    void stop() override;

private:
    mqtt::BrokerSettings broker_;
    std::string filter_;
    mqtt::Subscriber client_;
    bool setUp_ = true;
};

// The adapter's back-off: 1 s after the first end, doubling to 5 min; a run
// that lasted a minute starts the count again.
inline constexpr std::int64_t kFirstRestartNs = 1'000'000'000;
inline constexpr std::int64_t kLastRestartNs = 300'000'000'000LL;
inline constexpr std::int64_t kLongRunNs = 60'000'000'000LL;
// Its standard error in the journal: each line cut, at most so many a minute.
inline constexpr int kNotesPerMinute = 10;
inline constexpr std::size_t kMaxPendingBytes = 2 * kMaxMessageBytes;

// A program started with its arguments (no shell), restarted when it ends.
class CommandSource : public FeedSource {
public:
    explicit CommandSource(std::vector<std::string> command);
    ~CommandSource() override;
    void start(const HostTime& now) override;
    void take(const HostTime& now, std::size_t max, std::vector<SourceLine>& lines) override;
    SourceFailure failure() const override { return failure_; }
    std::vector<std::string> takeNotes(int lang) override;
    void stop() override;

    int starts() const { return starts_; }
    bool running() const;

private:
    void launch(const HostTime& now);
    void readOutput(std::size_t max, std::vector<SourceLine>& lines);
    void readErrors(const HostTime& now);
    void note(const HostTime& now, std::string line);
    void rollNotes(const HostTime& now);

    std::vector<std::string> command_;
    std::unique_ptr<QProcess> process_;
    bool ended_ = false;       // the running program ended; not yet handled
    SourceFailure endedHow_;
    SourceFailure failure_;
    int starts_ = 0;
    std::int64_t startedNs_ = 0;
    std::int64_t restartDelayNs_ = 0;
    std::int64_t restartAtNs_ = 0;
    bool waitingRestart_ = false;
    std::string out_;          // standard output not yet a whole line
    bool skipping_ = false;    // inside a line that was too long
    std::deque<SourceLine> ready_;
    std::string err_;
    std::vector<std::string> notes_;  // raw lines; a count of those left out as its own
    std::vector<int> leftOut_;
    std::int64_t notesWindowNs_ = 0;
    int notesInWindow_ = 0;
    int notesLeftOut_ = 0;
};

// The lines of a file, delivered at once in order at the start.
class FileSource : public FeedSource {
public:
    explicit FileSource(std::string path) : path_(std::move(path)) {}
    void start(const HostTime& now) override;
    void take(const HostTime& now, std::size_t max, std::vector<SourceLine>& lines) override;
    SourceFailure failure() const override { return failure_; }
    void stop() override {}

private:
    std::string path_;
    SourceFailure failure_;
    std::vector<SourceLine> lines_;
};

inline constexpr std::size_t kMaxReplayFile = 64 * 1024 * 1024;

}  // namespace quorel::lightning
