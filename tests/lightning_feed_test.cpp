// The feed on injected time: keepalive, lost and live again, a failing
// source, the drop reports; an adapter program restarted with back-off; a
// replayed file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lightning/feed.h"
#include "lightning/settings.h"
#include "lightning/sources.h"
#include "lightning/texts.h"

using namespace quorel;
using namespace quorel::lightning;

namespace {

constexpr std::int64_t kMinNs = 60'000'000'000LL;
constexpr std::int64_t kStartMs = 1797566400'000;  // 2026-12-18T04:00:00Z
constexpr int kEnglishLang = 1;

// The host's time `ns` after the start.
HostTime At(std::int64_t ns) { return {kStartMs + ns / 1'000'000, 1'000'000'000'000 + ns}; }

// A flash line stamped `ns` after the start, at `lat`.
std::string Flash(std::int64_t ns, double lat = 48.1)
{
    return R"({"time":)" + std::to_string(kStartMs * 1'000'000 + ns) + R"(,"lat":)" + std::to_string(lat) +
           R"(,"lon":11.5})";
}

struct FakeSource : FeedSource {
    std::deque<SourceLine>* lines;
    SourceFailure* failing;
    std::uint64_t* overflow;
    FakeSource(std::deque<SourceLine>* l, SourceFailure* f, std::uint64_t* o) : lines(l), failing(f), overflow(o) {}
    void start(const HostTime&) override {}
    void take(const HostTime&, std::size_t max, std::vector<SourceLine>& out) override
    {
        while (!lines->empty() && out.size() < max) {
            out.push_back(lines->front());
            lines->pop_front();
        }
    }
    SourceFailure failure() const override { return *failing; }
    std::uint64_t overflowed() const override { return *overflow; }
    void stop() override {}
};

struct Recorder : LightningSink {
    std::vector<NetworkFlash> flashes;
    std::vector<FeedStatus> states;
    void onNetworkFlash(const NetworkFlash& f) override { flashes.push_back(f); }
    void onFeedStatus(const FeedStatus& s) override { states.push_back(s); }
};

struct FeedFixture : ::testing::Test {
    std::deque<SourceLine> lines;
    SourceFailure failing;
    std::uint64_t overflow = 0;
    Recorder seen;
    std::unique_ptr<LightningFeed> feed;
    void SetUp() override
    {
        FeedFormat format;
        format.centre = {{48.1, 11.5}};
        feed = std::make_unique<LightningFeed>(std::make_unique<FakeSource>(&lines, &failing, &overflow), format, 10,
                                               "mqtt://relay.example.org:1883/flashes/#");
        feed->bus().subscribe(&seen);
    }
    FeedState state() const { return feed->status().state; }
};

TEST_F(FeedFixture, SilenceForTheKeepaliveIsLostAndAMessageBringsItBack)
{
    feed->pass(At(0));
    EXPECT_EQ(state(), FeedState::Connecting);
    EXPECT_EQ(feed->status().reason, "connecting to mqtt://relay.example.org:1883/flashes/#");
    lines.push_back({Flash(kMinNs), false});
    feed->pass(At(kMinNs));
    EXPECT_EQ(state(), FeedState::Live);
    ASSERT_EQ(seen.flashes.size(), 1u);
    EXPECT_EQ(seen.flashes[0].timeUtcNs, kStartMs * 1'000'000 + kMinNs);
    EXPECT_EQ(feed->flashes10min(), 1);
    EXPECT_EQ(FeedLine(*feed, kEnglishLang), "Lightning network: live, 1 flash in 10 min");

    // Messages that are no flash, or a flash out of time, do not keep it
    // alive; a flash beyond the coverage does, without being delivered.
    lines.push_back({"garbage", false});
    lines.push_back({Flash(-40 * kMinNs), false});
    feed->pass(At(5 * kMinNs));
    feed->pass(At(11 * kMinNs - 1));
    EXPECT_EQ(state(), FeedState::Live);
    EXPECT_EQ(feed->flashes10min(), 1);
    feed->pass(At(11 * kMinNs));
    EXPECT_EQ(feed->flashes10min(), 0);  // the flash left the 10 minutes
    EXPECT_EQ(state(), FeedState::Lost);
    EXPECT_EQ(feed->status().reason, "no message for 10 min");
    EXPECT_EQ(feed->status().sinceUtcMs, At(11 * kMinNs).utcMs);
    EXPECT_EQ(FeedLine(*feed, kEnglishLang), "Lightning network lost — no message for 10 min");
    EXPECT_EQ(FeedLine(*feed, 0), "Blitzmessnetz verloren — seit 10 min keine Meldung");

    lines.push_back({Flash(12 * kMinNs, 52.5), false});  // Berlin: 500 km away
    feed->pass(At(12 * kMinNs));
    EXPECT_EQ(state(), FeedState::Live);
    EXPECT_EQ(seen.flashes.size(), 1u);
    feed->pass(At(21 * kMinNs));
    EXPECT_EQ(state(), FeedState::Live);
    feed->pass(At(22 * kMinNs));
    EXPECT_EQ(state(), FeedState::Lost);

    // Each change once on the bus, in order.
    std::vector<FeedState> states;
    for (const FeedStatus& s : seen.states) states.push_back(s.state);
    EXPECT_EQ(states, (std::vector<FeedState>{FeedState::Connecting, FeedState::Live, FeedState::Lost,
                                              FeedState::Live, FeedState::Lost}));
    feed->stop(At(23 * kMinNs));
    EXPECT_EQ(seen.states.back().state, FeedState::Off);
}

TEST_F(FeedFixture, AFailingSourceIsLostAtOnceAndConnectingWhenBack)
{
    feed->pass(At(0));
    lines.push_back({Flash(0), false});
    feed->pass(At(1));
    ASSERT_EQ(state(), FeedState::Live);
    failing = {Fault::BrokerLost, {}};
    feed->pass(At(2));
    EXPECT_EQ(state(), FeedState::Lost);
    EXPECT_EQ(feed->lostCause(), LostCause::SourceFailed);
    EXPECT_EQ(feed->status().reason, "connection to the broker lost (retrying)");
    EXPECT_EQ(FeedLine(*feed, 2), "Réseau de foudre perdu — connexion au broker perdue (nouvel essai)");
    failing = {};
    feed->pass(At(3));
    EXPECT_EQ(state(), FeedState::Connecting);
    EXPECT_EQ(feed->status().reason, "waiting for a message from mqtt://relay.example.org:1883/flashes/#");
    lines.push_back({Flash(0), false});
    feed->pass(At(4));
    EXPECT_EQ(state(), FeedState::Live);
    // Still quiet after the back: the keepalive counts from the last message.
    failing = {Fault::BrokerLost, {}};
    feed->pass(At(5));
    failing = {};
    feed->pass(At(10 * kMinNs + 4));
    EXPECT_EQ(state(), FeedState::Lost);
    EXPECT_EQ(feed->lostCause(), LostCause::NoMessage);
}

TEST_F(FeedFixture, DropsAreReportedAtMostOnceAMinuteWithTheirCauses)
{
    feed->pass(At(0));
    EXPECT_FALSE(feed->takeDropReport(At(0)));
    lines.push_back({"x", false});
    lines.push_back({"[]", false});
    lines.push_back({{}, true});
    lines.push_back({Flash(-31 * kMinNs), false});
    lines.push_back({Flash(-32 * kMinNs), false});
    feed->pass(At(1));
    auto report = feed->takeDropReport(At(1));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->total(), 5u);
    EXPECT_EQ(DropReportLine(*report, kEnglishLang),
              "lightning network: 5 messages dropped: 1 longer than 64 KiB, 1 not JSON, 1 not a JSON object, "
              "2 older than 30 min");
    lines.push_back({"x", false});
    overflow = 3;  // the source's queue overflowed
    feed->pass(At(kMinNs / 2));
    EXPECT_FALSE(feed->takeDropReport(At(kMinNs / 2)));
    report = feed->takeDropReport(At(kMinNs + 1));
    ASSERT_TRUE(report);
    EXPECT_EQ(DropReportLine(*report, 0), "Blitzmessnetz: 4 Meldungen verworfen: 1 kein JSON, 3 Warteschlange voll");
    EXPECT_EQ(feed->dropped(), 9u);
    feed->pass(At(2 * kMinNs));
    EXPECT_FALSE(feed->takeDropReport(At(3 * kMinNs)));
}

// ---- real sources ----

// The adapter's process needs an event loop's application, made once.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "lightning_feed_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Runs the event loop and the feed's passes at `now` until `done`, at most 20 s.
bool PassUntil(LightningFeed& feed, const HostTime& now, const std::function<bool()>& done)
{
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        feed.pass(now);
    }
    return true;
}

std::string WriteFile(const QTemporaryDir& dir, const char* name, const std::string& text, bool executable = false)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path.toStdString();
}

TEST(LightningCommand, OutputArrivesAndTheAdapterIsRestartedWithBackOff)
{
    EnsureApplication();
    QTemporaryDir dir;
    // One flash, a line too long, a second flash, 12 lines of standard error, then an end with status 3.
    const std::string script = WriteFile(dir, "adapter.sh",
                                         "#!/bin/sh\n"
                                         "echo '" + Flash(0) + "'\n"
                                         "head -c 70000 /dev/zero | tr '\\0' x; echo\n"
                                         "echo '" + Flash(1000) + "'\n"
                                         "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"oops $i\" >&2; done\n"
                                         "exit 3\n",
                                         true);
    auto owned = std::make_unique<CommandSource>(std::vector<std::string>{script});
    CommandSource* source = owned.get();
    LightningFeed feed(std::move(owned), FeedFormat{}, 10, "command:adapter.sh");
    Recorder seen;
    feed.bus().subscribe(&seen);

    ASSERT_TRUE(PassUntil(feed, At(0), [&] { return feed.lostCause() == LostCause::SourceFailed; }));
    ASSERT_EQ(seen.flashes.size(), 2u);
    EXPECT_EQ(seen.flashes[1].timeUtcNs - seen.flashes[0].timeUtcNs, 1000);
    EXPECT_EQ(feed.dropped(), 1u);  // the long line
    EXPECT_EQ(feed.status().reason, "adapter ended (status 3); restarting in 1 s");
    const auto notes = feed.takeNotes(kEnglishLang);
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kNotesPerMinute));
    EXPECT_EQ(notes[0], "lightning network, adapter: oops 1");
    EXPECT_EQ(source->starts(), 1);

    // 1 s after the end, then 2 s, then 4 s; a run of a minute starts over at 1 s.
    std::int64_t endedNs = 0;
    for (std::int64_t delay : {1'000'000'000LL, 2'000'000'000LL, 4'000'000'000LL}) {
        const int starts = source->starts();
        feed.pass(At(endedNs + delay - 1));
        EXPECT_EQ(source->starts(), starts) << delay;
        feed.pass(At(endedNs + delay));
        EXPECT_EQ(source->starts(), starts + 1) << delay;
        EXPECT_EQ(feed.status().state, FeedState::Connecting);
        endedNs += delay;
        ASSERT_TRUE(PassUntil(feed, At(endedNs), [&] { return feed.status().state == FeedState::Lost; }));
        EXPECT_EQ(feed.status().reason,
                  "adapter ended (status 3); restarting in " + std::to_string(delay * 2 / 1'000'000'000) + " s");
    }
    feed.pass(At(endedNs + 8'000'000'000LL));  // started again
    const std::int64_t started = endedNs + 8'000'000'000LL;
    ASSERT_TRUE(PassUntil(feed, At(started + kMinNs), [&] { return feed.status().state == FeedState::Lost; }));
    EXPECT_EQ(feed.status().reason, "adapter ended (status 3); restarting in 1 s");
    // The standard error beyond 10 lines a minute is counted, not shown:
    // 2 of the first run, 12 of each of the next three.
    const auto later = feed.takeNotes(kEnglishLang);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), "lightning network, adapter: 38 more lines of standard error left out");
}

TEST(LightningCommand, AProgramThatDoesNotStartIsAFailure)
{
    EnsureApplication();
    LightningFeed feed(std::make_unique<CommandSource>(std::vector<std::string>{"/nonexistent/quorel-adapter"}),
                       FeedFormat{}, 10, "command:/nonexistent/quorel-adapter");
    ASSERT_TRUE(PassUntil(feed, At(0), [&] { return feed.status().state == FeedState::Lost; }));
    EXPECT_EQ(feed.failure().fault, Fault::AdapterNotStarted);
}

TEST(LightningFile, ReplaysTheLinesAtOnceInOrder)
{
    QTemporaryDir dir;
    const std::string path =
        WriteFile(dir, "flashes.jsonl", Flash(-2000) + "\n" + "not json\r\n" + "\n" + Flash(-1000) + "\r\n" + Flash(0));
    LightningFeed feed(std::make_unique<FileSource>(path), FeedFormat{}, 10, "file:flashes.jsonl");
    Recorder seen;
    feed.bus().subscribe(&seen);
    feed.pass(At(0));
    ASSERT_EQ(seen.flashes.size(), 3u);
    EXPECT_LT(seen.flashes[0].timeUtcNs, seen.flashes[1].timeUtcNs);
    EXPECT_LT(seen.flashes[1].timeUtcNs, seen.flashes[2].timeUtcNs);
    EXPECT_EQ(feed.dropped(), 1u);
    EXPECT_EQ(feed.status().state, FeedState::Live);

    LightningFeed missing(std::make_unique<FileSource>(dir.filePath("none").toStdString()), FeedFormat{}, 10,
                          "file:none");
    missing.pass(At(0));
    EXPECT_EQ(missing.status().state, FeedState::Lost);
    EXPECT_EQ(missing.failure().fault, Fault::FileUnreadable);
}

// ---- [Lightning] ----

TEST(LightningSettings, ReadsTheGroupAndRefusesBadValuesWithTheirDefaults)
{
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "station.conf",
                                       "[Lightning]\n"
                                       "source = mqtts://relay.example.org:8884/flashes/+/eu/#\n"
                                       "user = north\ncredentials = lightning-password\n"
                                       "timeField = t\ntimeUnit = ms\nkindField = type\n"
                                       "groundValues = CG, 0\ncloudValues = IC,1\n"
                                       "coverageKm = 250.5\nkeepaliveMinutes = 30\n");
    QSettings good(QString::fromStdString(path), QSettings::IniFormat);
    std::vector<RefusedSetting> refused;
    LightningSettings s = LoadLightningSettings(good, refused, kEnglishLang);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(s.kind, SourceKind::Mqtt);
    EXPECT_EQ(s.brokerUrl, "mqtts://relay.example.org:8884");
    EXPECT_EQ(s.topicFilter, "flashes/+/eu/#");
    EXPECT_EQ(s.credentials, "lightning-password");
    EXPECT_EQ(s.format.timeField, "t");
    EXPECT_EQ(s.format.timeUnit, TimeUnit::Milliseconds);
    EXPECT_EQ(s.format.groundValues, (std::vector<std::string>{"CG", "0"}));
    EXPECT_EQ(s.format.cloudValues, (std::vector<std::string>{"IC", "1"}));
    EXPECT_DOUBLE_EQ(s.format.coverageKm, 250.5);
    EXPECT_EQ(s.keepaliveMinutes, 30);

    const std::string command = WriteFile(dir, "command.conf", "[Lightning]\nsource = command:/usr/bin/adapter --region south\n");
    QSettings commandSettings(QString::fromStdString(command), QSettings::IniFormat);
    s = LoadLightningSettings(commandSettings, refused, kEnglishLang);
    EXPECT_EQ(s.command, (std::vector<std::string>{"/usr/bin/adapter", "--region", "south"}));

    // Each refused value named, its default kept; an address with a user's
    // password is not repeated.
    const struct {
        const char* line;
        const char* key;
        const char* shown;
    } bad[] = {
        {"source = gopher://example.org/x", "source", "gopher://example.org/x"},
        {"source = mqtt://relay.example.org", "source", "mqtt://relay.example.org"},
        {"source = mqtt://relay.example.org/a/#/b", "source", "mqtt://relay.example.org/a/#/b"},
        {"source = mqtt://north:secret@relay.example.org/x", "source", "mqtt://…"},
        {"source = command:", "source", "command:"},
        {"timeUnit = min", "timeUnit", "min"},
        {"latField = ", "latField", ""},
        {"coverageKm = 0", "coverageKm", "0"},
        {"keepaliveMinutes = 0", "keepaliveMinutes", "0"},
        {"groundValues = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33",
         "groundValues", nullptr},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.line);
        const std::string file = WriteFile(dir, "bad.conf", std::string("[Lightning]\n") + c.line + "\n");
        QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
        refused.clear();
        s = LoadLightningSettings(settings, refused, kEnglishLang);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].group, "Lightning");
        EXPECT_EQ(refused[0].key, c.key);
        if (c.shown != nullptr) {
            EXPECT_EQ(refused[0].value, c.shown);
        }
        EXPECT_EQ(s.kind, SourceKind::Off);
        EXPECT_EQ(s.format.latField, "lat");
        EXPECT_EQ(s.format.timeUnit, TimeUnit::Nanoseconds);
        EXPECT_DOUBLE_EQ(s.format.coverageKm, 100);
        EXPECT_EQ(s.keepaliveMinutes, 10);
        EXPECT_TRUE(s.format.groundValues.empty());
    }
}

}  // namespace
