// The site console's feed: the MQTT client and the station logic together.
// pass() runs in the features' pass on the main thread: it parses a bounded
// number of the queued messages, so a flood never stalls the poll step.
#pragma once

#include <cstdint>
#include <memory>

#include "console/client.h"
#include "console/message.h"
#include "console/site.h"
#include "console/site_level.h"

namespace quorel::console {

inline constexpr std::size_t kMaxMessagesPerPass = 2000;

class ConsoleFeed {
public:
    explicit ConsoleFeed(const ConsoleSettings& settings) : site_(settings) {}

    bool start(BrokerSettings broker)
    {
        return client_.start(std::move(broker), {site_.settings().prefix + "/+/+", kMaxMessageBytes, "quorel-console"});
    }
    void stop() { client_.stop(); }
    bool running() const { return client_.running(); }
    ClientState state() const { return client_.state(); }
    std::uint64_t dropped() const { return client_.dropped(); }

    void pass(const HostTime& now)
    {
        for (const RawMessage& m : client_.take(kMaxMessagesPerPass)) site_.handle(m.topic, m.payload, now, m.tooLarge);
        site_.tick(now);
        levelChanged_ = level_.update(site_, now);
    }
    // The site's one level, kept over time; whether the last pass changed it.
    const SiteLevelKeeper& level() const { return level_; }
    SiteLevelKeeper& level() { return level_; }
    bool levelChanged() const { return levelChanged_; }

    SiteConsole& site() { return site_; }
    // For the site's own messages (publish, flush).
    ConsoleClient& client() { return client_; }
    const SiteConsole& site() const { return site_; }

private:
    SiteConsole site_;
    SiteLevelKeeper level_;
    bool levelChanged_ = false;
    ConsoleClient client_;
};

}  // namespace quorel::console
