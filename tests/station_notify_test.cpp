// The station's notifications to systemd through the real sd_notify, into a
// notification socket of the test's: readiness, the watchdog fed on the
// loop's (virtual) time, the state line and the stop.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/station/service_notifier.h"
#include "base/languages.h"
#include "tests/support/notify_socket.h"

namespace {

constexpr std::int64_t MS = 1'000'000;

struct WatchdogCase {
    const char* name;
    const char* watchdogUsec;  // nullptr: no watchdog
    bool pidOfAnother;         // WATCHDOG_PID names another process
    std::int64_t feedEveryMs;
    std::vector<std::int64_t> passesMs;  // the loop's passes
    int expectedFeeds;
};

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(socket.ok());
        setenv("NOTIFY_SOCKET", socket.path().c_str(), 1);
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
    void TearDown() override
    {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }

    QTemporaryDir dir;
    NotifySocket socket{dir.filePath("notify").toStdString()};
};

TEST_F(Notifications, FeedsTheWatchdogAtAQuarterOfItsIntervalAtMostEveryFiveSeconds)
{
    const WatchdogCase cases[] = {
        // 30 s: every 5 s, well inside half of it.
        {"unit's 30 s", "30000000", false, 5000, {0, 25, 4975, 5000, 5025, 9999, 10000, 30000}, 4},
        // 2 s: every 0.5 s.
        {"2 s", "2000000", false, 500, {0, 499, 500, 999, 1000, 1500, 1999}, 4},
        // A pass that comes late feeds at once; the next counts from it.
        {"late pass", "2000000", false, 500, {0, 3000, 3400, 3500}, 3},
        {"no watchdog", nullptr, false, 0, {0, 1000, 60000}, 0},
        {"another process's watchdog", "2000000", true, 0, {0, 1000, 60000}, 0},
    };
    for (const WatchdogCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.watchdogUsec != nullptr) setenv("WATCHDOG_USEC", c.watchdogUsec, 1);
        else unsetenv("WATCHDOG_USEC");
        if (c.pidOfAnother) setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
        else unsetenv("WATCHDOG_PID");
        ServiceNotifier notifier;
        EXPECT_EQ(notifier.feedEveryNs(), c.feedEveryMs * MS);
        notifier.ready();
        for (std::int64_t ms : c.passesMs) notifier.alive(ms * MS);
        const auto sent = socket.Drain();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "READY=1");
        int feeds = 0;
        for (const auto& message : sent) feeds += message == "WATCHDOG=1" ? 1 : 0;
        EXPECT_EQ(feeds, c.expectedFeeds);
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(1 + feeds));
    }
}

TEST_F(Notifications, SendsTheStateLineWhenItChangesAndStoppingAtTheEnd)
{
    ServiceNotifier notifier;
    const std::string calm = ServiceStatusText(true, true, "", LANGUAGE_ENGLISH);
    const std::string lost = ServiceStatusText(false, false, "Station", LANGUAGE_ENGLISH);
    EXPECT_EQ(calm, "instrument connected, broker connected, no alarm");
    EXPECT_EQ(lost, "no instrument, broker not connected, alarm: Station");
    EXPECT_EQ(ServiceStatusText(true, std::nullopt, "", LANGUAGE_ENGLISH), "instrument connected, no alarm");
    EXPECT_EQ(ServiceStatusText(true, true, "", LANGUAGE_GERMAN), "Messgerät verbunden, Broker verbunden, kein Alarm");

    for (const std::string& text : {calm, calm, lost, lost, calm}) notifier.status(text);
    notifier.stopping();
    EXPECT_EQ(socket.Drain(), (std::vector<std::string>{"STATUS=" + calm, "STATUS=" + lost, "STATUS=" + calm,
                                                        "STOPPING=1"}));
}

}  // namespace
