// Delivery of notify events to every configured channel (ntfy, each
// webhook) in a thread of its own: the main loop hands an event over and
// returns at once; the thread posts it, retries a failure with backoff
// (1 s doubling to 5 min) and keeps each channel's queue bounded (the oldest
// dropped and counted). The main loop reads back each channel's state and
// its changes (failing, recovered), each once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/event.h"
#include "notify/http.h"
#include "notify/settings.h"

namespace quorel::notify {

// The access token: wiped when it goes, never printed.
class Token {
public:
    Token() = default;
    explicit Token(std::string text) : text_(std::move(text)) {}
    Token(const Token& other) : text_(other.text_) {}
    Token& operator=(const Token& other);
    ~Token();
    bool empty() const { return text_.empty(); }
    // For the one place that puts it in a request's header.
    const std::string& reveal() const { return text_; }

private:
    std::string text_;
};
// Wipes a string that held a secret.
void Wipe(std::string& text);

// A channel's state as people and the `…/delivery` topic see it.
struct ChannelState {
    std::string channel;        // "ntfy", "webhook 1", ...
    std::string shownUrl;       // scheme and host only
    bool failing = false;
    std::int64_t sinceUtcMs = 0;  // of the current state; 0 before the first attempt
    std::string error;          // the last failure, in the program's language; empty when ok
    std::uint64_t dropped = 0;  // events dropped from a full queue since the start
    std::size_t queued = 0;     // waiting, the one being sent included
};

struct ChannelChange {
    std::size_t channel;        // index into states()
    bool failing;               // true: it began failing; false: it recovered
    std::string text;           // one line for the journal, in the program's language
};

struct NotifierOptions {
    int lang = 0;
    std::string station;
    std::size_t maxQueue = 64;                   // per channel
    std::int64_t firstRetryMs = 1000;
    std::int64_t maxRetryMs = 5 * 60 * 1000;
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;
    // Clocks; the system's when empty. Tests put virtual ones here and call
    // wake() after moving them.
    std::function<std::int64_t()> monotonicMs;
    std::function<std::int64_t()> utcMs;
};

class Notifier {
public:
    Notifier(NotifySettings settings, Token token, NotifierOptions options);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Hands `event` to every channel when its kind is to be sent; never
    // waits for the network. Fills the station, time and text when empty.
    void submit(NotifyEvent event);
    // The time-driven part, from the main loop's pass: the heartbeat, and
    // the channels' changes since the last call (each said once); a failing
    // channel is told through the others when deliveryFailures are sent.
    std::vector<ChannelChange> pass();
    std::vector<ChannelState> states() const;
    // Wakes the thread to look at its clock again (after a virtual clock moved).
    void wake();
    // Blocks until every queue is empty or each head waits for a retry, or
    // `timeoutMs` of real time passed; true when so. For tests and the end.
    bool waitSettled(long timeoutMs);
    // The `…/delivery` body:
    // {"time":"…Z","channels":[{"channel":"ntfy","state":"ok","since":"…Z","error":null,"dropped":0}]}
    std::string deliveryJson() const;

    const NotifySettings& settings() const { return settings_; }

private:
    struct Item {
        NotifyEvent event;
        std::uint64_t id = 0;
    };
    struct Channel {
        HttpPost post;          // url, headers, timeouts; body per item
        bool ntfy = false;
        std::deque<Item> queue;
        std::int64_t dueMs = 0;
        std::int64_t retryMs = 0;
        bool sending = false;
        ChannelState state;
        bool reportedFailing = false;
        bool saidDropped = false;
        std::uint64_t droppedBefore = 0;  // dropped when it last recovered
    };

    void run(std::size_t index);
    std::int64_t nowMono() const;
    std::int64_t nowUtc() const;
    HttpPost postFor(const Channel& channel, const NotifyEvent& event) const;
    void enqueueLocked(std::size_t index, const NotifyEvent& event);
    bool settledLocked() const;

    NotifySettings settings_;
    Token token_;
    NotifierOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::vector<Channel> channels_;
    std::uint64_t nextId_ = 1;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::int64_t lastHeartbeatMs_ = 0;
    std::vector<std::thread> threads_;
};

// --notify-test and the dialog's Send test: one test message through every
// channel at once, no retry; each channel's state after it.
std::vector<ChannelState> SendTest(const NotifySettings& settings, const Token& token, const NotifierOptions& options);

}  // namespace quorel::notify
