// What the station service tells systemd about itself, through libsystemd's
// sd_notify: READY=1 once it runs, WATCHDOG=1 from the main loop so that a
// stalled loop gets the service restarted, STATUS= a one-line state when it
// changes, STOPPING=1 on an orderly stop. Without NOTIFY_SOCKET (not under a
// unit of Type=notify) nothing is sent.
//
// Fed from the main thread only (the loop's pass and a transaction's wait):
// a thread of its own would keep feeding a stalled loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ServiceNotifier {
public:
    // The longest pause between two WATCHDOG=1: well inside half of any
    // watchdog interval of a few seconds and more, and seldom enough to cost
    // nothing.
    static constexpr std::int64_t LONGEST_FEED_EVERY_NS = 5'000'000'000;

    // Reads NOTIFY_SOCKET and the watchdog interval (WATCHDOG_USEC, through
    // sd_watchdog_enabled()) from the environment.
    ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void ready();
    // From every pass of the main loop and every wait inside one: WATCHDOG=1
    // when feedEveryNs() has passed since the last one (monotonic time).
    void alive(std::int64_t monotonicNs);
    // STATUS=`text` when it differs from the last one sent.
    void status(const std::string& text);
    void stopping();

    // 0 without a watchdog: a quarter of its interval, at most
    // LONGEST_FEED_EVERY_NS.
    std::int64_t feedEveryNs() const { return feedEveryNs_; }

private:
    void send(const std::string& message);

    bool enabled_ = false;
    std::int64_t feedEveryNs_ = 0;
    std::optional<std::int64_t> lastFeedNs_;
    std::string status_;
};

// The one-line state systemctl shows: "instrument connected, broker
// connected, no alarm". `broker` is left out when the station does not
// publish; `alarms` are the active alarms' names, already in `lang`.
std::string ServiceStatusText(bool instrument, std::optional<bool> broker, const std::string& alarms, int lang);
