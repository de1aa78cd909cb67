// The parser's and the feed's cost per message, printed (not a test): the
// community relay's messages, a third of them beyond the coverage.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "lightning/feed.h"

using namespace quorel;
using namespace quorel::lightning;

namespace {

struct Lines : FeedSource {
    std::vector<SourceLine>* pending;
    explicit Lines(std::vector<SourceLine>* p) : pending(p) {}
    void start(const HostTime&) override {}
    void take(const HostTime&, std::size_t, std::vector<SourceLine>& out) override
    {
        out.insert(out.end(), pending->begin(), pending->end());
        pending->clear();
    }
    SourceFailure failure() const override { return {}; }
    void stop() override {}
};

struct Count : LightningSink {
    long flashes = 0;
    void onNetworkFlash(const NetworkFlash&) override { ++flashes; }
};

}  // namespace

int main()
{
    constexpr std::int64_t kNowMs = 1797566400'000;
    constexpr int kMessages = 200'000;
    std::vector<SourceLine> all;
    for (int i = 0; i < kMessages; ++i) {
        const double lat = 47.5 + (i % 3) * 0.9;  // every third 160 km away
        all.push_back({R"({"time":)" + std::to_string(kNowMs * 1'000'000 - i * 1000LL) + R"(,"lat":)" +
                           std::to_string(lat) + R"(,"lon":11.5,"alt":0,"pol":0,"mds":12,"mcg":200,"status":2,)"
                           R"("region":1,"delay":3.1,"lonc":0,"latc":0,"sig":[]})",
                       false});
    }
    FeedFormat format;
    format.centre = {{48.1, 11.5}};
    std::vector<SourceLine> pending = all;
    LightningFeed feed(std::make_unique<Lines>(&pending), format, 10, "bench");
    Count count;
    feed.bus().subscribe(&count);
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    feed.pass({kNowMs, 1'000'000'000});
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d messages (%zu bytes each): %.2f µs CPU a message (%.0f messages per CPU second), %.3f s "
                "wall; %ld flashes kept, %llu beyond the coverage\n",
                kMessages, all.front().text.size(), cpu * 1e6 / kMessages, kMessages / cpu, seconds, count.flashes,
                static_cast<unsigned long long>(feed.dropped()));
    return 0;
}
