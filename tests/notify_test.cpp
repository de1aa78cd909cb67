// Notifications to phones (ntfy) and other systems (webhooks): the bodies,
// the [Notify] settings, and the delivery against HTTP stand-ins on
// loopback (retries on a virtual clock, the bounded queue, a slow server,
// TLS with a test CA, `quorel-station --notify-test`).
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "notify/event.h"
#include "notify/http.h"
#include "notify/notifier.h"
#include "notify/settings.h"
#include "tests/support/http_standin.h"

using namespace quorel::notify;
using quorel::testing::HttpStandIn;

namespace {

constexpr int EN = 1;
constexpr int DE = 0;

// ---- bodies ----

TEST(NotifyBody, PriorityAndTagsFollowTheEvent)
{
    struct Case {
        EventKind kind;
        const char* alarm;
        int priority;
        const char* firstTag;
    };
    const Case cases[] = {
        {EventKind::Warning, "", 5, "zap"},
        {EventKind::AlarmStarted, "positiveField", 5, "zap"},
        {EventKind::AlarmStarted, "discharge", 5, "zap"},
        {EventKind::AlarmStarted, "station", 4, "warning"},
        {EventKind::Watch, "", 4, "zap"},
        {EventKind::StationFault, "", 4, "warning"},
        {EventKind::DeliveryFailed, "", 4, "warning"},
        {EventKind::AllClear, "", 3, "white_check_mark"},
        {EventKind::AlarmCleared, "positiveField", 3, "white_check_mark"},
        {EventKind::StationRecovered, "", 3, "white_check_mark"},
        {EventKind::Heartbeat, "", 3, "heartbeat"},
    };
    for (const auto& c : cases) {
        NotifyEvent event = MakeEvent(c.kind);
        event.alarmKind = c.alarm;
        SCOPED_TRACE(EventKindKey(c.kind));
        EXPECT_EQ(Priority(event), c.priority);
        ASSERT_FALSE(Tags(event).empty());
        EXPECT_EQ(Tags(event).front(), c.firstTag);
        const std::string ntfy = NtfyBody(event, "t", EN);
        EXPECT_NE(ntfy.find("\"priority\":" + std::to_string(c.priority)), std::string::npos) << ntfy;
    }
}

TEST(NotifyBody, WebhookBodiesAsDocumented)
{
    NotifyEvent warning = MakeEvent(EventKind::Warning, "Feld 12 kV/m", 1'800'000'000'500);
    warning.station = "Mast \"2\"";
    warning.level = 2;
    warning.timeUtcMs = 1'800'000'001'000;
    warning.text = "Zeile 1\nZeile 2";
    EXPECT_EQ(WebhookBody(warning),
              "{\"event\":\"warning\",\"station\":\"Mast \\\"2\\\"\",\"level\":2,\"kind\":null,"
              "\"since\":\"2027-01-15T08:00:00.500Z\",\"reason\":\"Feld 12 kV/m\","
              "\"time\":\"2027-01-15T08:00:01.000Z\",\"text\":\"Zeile 1\\nZeile 2\"}");
    NotifyEvent alarm = MakeEvent(EventKind::AlarmStarted);
    alarm.alarmKind = "discharge";
    alarm.level = 2;  // not a warning: no level in the body
    alarm.timeUtcMs = 0;
    EXPECT_EQ(WebhookBody(alarm), "{\"event\":\"alarmStarted\",\"station\":\"\",\"level\":null,\"kind\":\"discharge\","
                                  "\"since\":null,\"reason\":null,\"time\":\"1970-01-01T00:00:00.000Z\",\"text\":\"\"}");
}

TEST(NotifyBody, JsonStringsSurviveAnyInput)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("t\x01\x7f", 3), "\"t\\u0001\\u007f\""},
        {"Störung ⚡", "\"Störung ⚡\""},
        {"bad \xC3 end", "\"bad \xEF\xBF\xBD end\""},          // a cut sequence
        {"over \xC0\xAF long", "\"over \xEF\xBF\xBD\xEF\xBF\xBD long\""},  // overlong '/'
        {"sur \xED\xA0\x80", "\"sur \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(JsonString(input), expected);
}

// ---- addresses and settings ----

TEST(NotifyUrl, AddressesAcceptedAndRefused)
{
    struct Case {
        const char* text;
        bool ok;
        const char* shown;  // when ok
        const char* path;
    };
    const Case cases[] = {
        {"https://ntfy.sh/mytopic", true, "https://ntfy.sh", "/mytopic"},
        {"http://10.0.0.2:8080/ntfy/alerts?x=1", true, "http://10.0.0.2:8080", "/ntfy/alerts"},
        {"HTTPS://[::1]:8443/hook#frag", true, "https://[::1]:8443", "/hook"},
        {"https://host", true, "https://host", "/"},
        {"ftp://host/x", false, "", ""},
        {"https://user:secret@host/x", false, "", ""},
        {"https:///x", false, "", ""},
        {"https://host:0/x", false, "", ""},
        {"https://host:65536/x", false, "", ""},
        {"https://host:/x", false, "", ""},
        {"https://ho st/x", false, "", ""},
        {"https://host/x\n", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ParseHttpUrl(c.text, EN);
        ASSERT_EQ(url.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(ShownUrl(*url), c.shown);
        EXPECT_EQ(url->path, c.path);
    }
    EXPECT_FALSE(ParseHttpUrl("https://h/" + std::string(kMaxUrlLength, 'a'), EN));
}

TEST(NotifyUrl, NtfyTopicIsTheLastSegment)
{
    const auto target = NtfyTargetOf(*ParseHttpUrl("https://push.example.org/ntfy/storm_Alerts-1", EN));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->topic, "storm_Alerts-1");
    EXPECT_EQ(target->root.text, "https://push.example.org/ntfy/");
    for (const char* bad : {"https://ntfy.sh/", "https://ntfy.sh", "https://ntfy.sh/a.b", "https://ntfy.sh/t?x=1",
                            "https://ntfy.sh/ümlaut"})
        EXPECT_FALSE(NtfyTargetOf(*ParseHttpUrl(bad, EN))) << bad;
}

class NotifySettingsFile : public ::testing::Test {
protected:
    LoadedNotifySettings load(const std::string& body)
    {
        const QString path = dir_.filePath("station.conf");
        std::ofstream(path.toStdString()) << "[Notify]\n" << body;
        QSettings settings(path, QSettings::IniFormat);
        return LoadNotifySettings(settings, EN);
    }
    QTemporaryDir dir_;
};

TEST_F(NotifySettingsFile, GoodValuesAreTaken)
{
    const auto loaded = load("ntfyUrl = https://ntfy.sh/quorel_mast2\n"
                             "webhookUrls = http://127.0.0.1:1880/a https://hooks.example.org/b?token=x\n"
                             "heartbeatHours = 24\nsend/watch = false\nsend/alarms = TRUE\n");
    EXPECT_TRUE(loaded.refused.empty());
    ASSERT_TRUE(loaded.settings.ntfy);
    EXPECT_EQ(loaded.settings.ntfy->topic, "quorel_mast2");
    ASSERT_EQ(loaded.settings.webhooks.size(), 2u);
    EXPECT_EQ(loaded.settings.heartbeatHours, 24);
    EXPECT_FALSE(loaded.settings.sends(EventKind::Watch));
    EXPECT_TRUE(loaded.settings.sends(EventKind::AlarmCleared));
    EXPECT_TRUE(loaded.settings.sends(EventKind::Heartbeat));
}

TEST_F(NotifySettingsFile, RefusedValuesKeepTheirDefaultAndHideSecrets)
{
    struct Case {
        const char* line;
        const char* key;
        const char* secret;  // must not be in what is reported
    };
    const Case cases[] = {
        {"ntfyUrl = https://ntfy.sh/\n", "ntfyUrl", nullptr},
        {"ntfyUrl = https://me:hunter2@ntfy.sh/topic\n", "ntfyUrl", "hunter2"},
        {"ntfyUrl = https://ntfy.sh/top?auth=s3cr3t\n", "ntfyUrl", "s3cr3t"},
        {"webhookUrls = http://ok/a gopher://x/s3cr3tpath\n", "webhookUrls", "s3cr3tpath"},
        {"webhookUrls = http://a/1 http://a/2 http://a/3 http://a/4 http://a/5 http://a/6 http://a/7 "
         "http://a/8 http://a/s3cr3t9\n", "webhookUrls", "s3cr3t9"},
        {"heartbeatHours = 169\n", "heartbeatHours", nullptr},
        {"heartbeatHours = -1\n", "heartbeatHours", nullptr},
        {"send/warning = yes\n", "send/warning", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto loaded = load(c.line);
        ASSERT_EQ(loaded.refused.size(), 1u);
        EXPECT_EQ(loaded.refused[0].group, "Notify");
        EXPECT_EQ(loaded.refused[0].key, c.key);
        const std::string said = RefusedText(loaded.refused[0], EN);
        if (c.secret != nullptr) {
            EXPECT_EQ(said.find(c.secret), std::string::npos) << said;
        }
        const NotifySettings defaults;
        EXPECT_FALSE(loaded.settings.ntfy);
        EXPECT_TRUE(loaded.settings.webhooks.empty());
        EXPECT_EQ(loaded.settings.heartbeatHours, defaults.heartbeatHours);
        EXPECT_EQ(loaded.settings.send, defaults.send);
    }
}

// ---- delivery ----

// A virtual clock the notifier's threads read.
struct VirtualClock {
    std::atomic<std::int64_t> monotonicMs{1'000'000};
    std::atomic<std::int64_t> utcMs{1'800'000'000'000};
};

NotifierOptions OptionsOn(VirtualClock& clock, std::size_t maxQueue = 64)
{
    NotifierOptions options;
    options.lang = EN;
    options.station = "Mast 2";
    options.maxQueue = maxQueue;
    options.firstRetryMs = 1000;
    options.maxRetryMs = 4000;
    options.monotonicMs = [&clock] { return clock.monotonicMs.load(); };
    options.utcMs = [&clock] { return clock.utcMs.load(); };
    return options;
}

NotifySettings Channels(const HttpStandIn* ntfy, const std::vector<const HttpStandIn*>& hooks, int lang = EN)
{
    NotifySettings settings;
    if (ntfy != nullptr) settings.ntfy = NtfyTargetOf(*ParseHttpUrl(ntfy->url("/storm_mast2"), lang));
    for (const auto* hook : hooks) settings.webhooks.push_back(*ParseHttpUrl(hook->url("/hook/abc?id=7"), lang));
    return settings;
}

NotifyEvent Warning(int n)
{
    NotifyEvent event = MakeEvent(EventKind::Warning, "reason " + std::to_string(n), 1'800'000'000'000);
    event.level = 2;
    return event;
}

TEST(NotifyDelivery, NtfyAndWebhookReceiveWhatTheyExpect)
{
    HttpStandIn ntfy, hook;
    VirtualClock clock;
    NotifierOptions options = OptionsOn(clock);
    options.lang = DE;
    Notifier notifier(Channels(&ntfy, {&hook}), Token("tk_s3cr3t"), options);
    notifier.submit(Warning(1));
    ASSERT_TRUE(ntfy.waitForRequests(1));
    ASSERT_TRUE(hook.waitForRequests(1));

    auto push = ntfy.requests().at(0);
    EXPECT_EQ(push.method, "POST");
    EXPECT_EQ(push.target, "/");  // JSON publishing goes to the server's root
    EXPECT_EQ(push.headers["authorization"], "Bearer tk_s3cr3t");
    EXPECT_EQ(push.headers["content-type"], "application/json");
    EXPECT_EQ(push.body, "{\"topic\":\"storm_mast2\",\"title\":\"Mast 2: Blitzwarnung (Stufe 2)\","
                         "\"message\":\"reason 1, seit 08:00:00 UTC\",\"priority\":5,\"tags\":[\"zap\",\"rotating_light\"]}");

    auto posted = hook.requests().at(0);
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.target, "/hook/abc?id=7");
    EXPECT_EQ(posted.headers.count("authorization"), 0u);  // the token is ntfy's only
    EXPECT_EQ(posted.headers["content-type"], "application/json");
    EXPECT_EQ(posted.body.rfind("{\"event\":\"warning\",\"station\":\"Mast 2\",\"level\":2,", 0), 0u) << posted.body;

    ASSERT_TRUE(notifier.waitSettled(20'000));
    for (const auto& state : notifier.states()) {
        EXPECT_FALSE(state.failing) << state.channel;
        EXPECT_EQ(state.queued, 0u);
    }
    const std::string delivery = notifier.deliveryJson();
    EXPECT_EQ(delivery.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(delivery.find("storm_mast2"), std::string::npos);
    EXPECT_EQ(delivery.find("abc"), std::string::npos);
    EXPECT_NE(delivery.find("{\"channel\":\"ntfy\",\"state\":\"ok\",\"since\":\"2027-01-15T08:00:00.000Z\",\"error\":null,"
                            "\"dropped\":0}"),
              std::string::npos)
        << delivery;
}

TEST(NotifyDelivery, EventsNotToBeSentStayHome)
{
    HttpStandIn hook;
    VirtualClock clock;
    NotifySettings settings = Channels(nullptr, {&hook});
    settings.send[static_cast<int>(SendGroup::Watch)] = false;
    Notifier notifier(settings, Token(), OptionsOn(clock));
    notifier.submit(MakeEvent(EventKind::Watch));
    notifier.submit(MakeEvent(EventKind::Heartbeat));  // heartbeatHours 0: off
    notifier.submit(MakeEvent(EventKind::AllClear));
    ASSERT_TRUE(hook.waitForRequests(1));
    ASSERT_TRUE(notifier.waitSettled(20'000));
    ASSERT_EQ(hook.requests().size(), 1u);
    EXPECT_EQ(hook.requests()[0].body.rfind("{\"event\":\"allClear\"", 0), 0u);
}

TEST(NotifyDelivery, RetriesBackOffDoublingToTheirLimit)
{
    HttpStandIn hook;
    hook.setStatus(500);
    VirtualClock clock;
    Notifier notifier(Channels(nullptr, {&hook}), Token(), OptionsOn(clock));
    notifier.submit(Warning(1));
    ASSERT_TRUE(hook.waitForRequests(1));
    ASSERT_TRUE(notifier.waitSettled(20'000));
    EXPECT_TRUE(notifier.states()[0].failing);
    EXPECT_EQ(notifier.states()[0].error, "server answered 500");
    // Each retry comes after 1, 2, 4, 4 s of the virtual clock, not before.
    std::size_t attempts = 1;
    for (std::int64_t delay : {1000, 2000, 4000, 4000}) {
        clock.monotonicMs += delay - 1;
        notifier.wake();
        ASSERT_TRUE(notifier.waitSettled(20'000));
        EXPECT_EQ(hook.requests().size(), attempts) << "retried before " << delay << " ms";
        clock.monotonicMs += 1;
        notifier.wake();
        ASSERT_TRUE(hook.waitForRequests(++attempts)) << "no retry after " << delay << " ms";
        ASSERT_TRUE(notifier.waitSettled(20'000));
    }
}

TEST(NotifyDelivery, ServerDownThenBackDeliversTheNewestAndCountsTheDropped)
{
    HttpStandIn ntfy, hook;
    ntfy.down();
    VirtualClock clock;
    Notifier notifier(Channels(&ntfy, {&hook}), Token(), OptionsOn(clock, 4));
    notifier.submit(Warning(1));
    ASSERT_TRUE(hook.waitForRequests(1));
    ASSERT_TRUE(notifier.waitSettled(20'000));  // the push failed and waits for its retry
    for (int i = 2; i <= 7; ++i) {
        notifier.submit(Warning(i));
        ASSERT_TRUE(hook.waitForRequests(static_cast<std::size_t>(i)));
    }
    ASSERT_TRUE(notifier.waitSettled(20'000));
    auto states = notifier.states();
    ASSERT_TRUE(states[0].failing);
    EXPECT_EQ(states[0].error, "server not reachable");
    EXPECT_EQ(states[0].queued, 4u);   // bounded
    EXPECT_EQ(states[0].dropped, 3u);  // the oldest went
    EXPECT_FALSE(states[1].failing);

    // Said once; the webhook hears of the failing push.
    auto changes = notifier.pass();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NE(changes[0].text.find("queue full"), std::string::npos);
    EXPECT_EQ(changes[1].text, "notification ntfy (http://127.0.0.1:" + std::to_string(ntfy.port()) +
                                   ") failing: server not reachable");
    EXPECT_TRUE(notifier.pass().empty());
    ASSERT_TRUE(hook.waitForRequests(8));
    EXPECT_EQ(hook.requests()[7].body.rfind("{\"event\":\"deliveryFailed\"", 0), 0u);

    ntfy.up();
    clock.monotonicMs += 60'000;
    notifier.wake();
    ASSERT_TRUE(ntfy.waitForRequests(4));
    ASSERT_TRUE(notifier.waitSettled(20'000));
    std::vector<std::string> delivered;
    for (const auto& request : ntfy.requests()) delivered.push_back(request.body.substr(request.body.find("reason ")));
    ASSERT_EQ(delivered.size(), 4u);
    // The newest four, in order.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(delivered[i].rfind("reason " + std::to_string(i + 4), 0), 0u);
    states = notifier.states();
    EXPECT_FALSE(states[0].failing);
    EXPECT_EQ(states[0].dropped, 3u);
    changes = notifier.pass();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].failing);
    EXPECT_TRUE(notifier.pass().empty());
}

TEST(NotifyDelivery, SlowServerNeverHoldsTheHandOver)
{
    HttpStandIn slow, hook;
    slow.hold(true);
    VirtualClock clock;
    Notifier notifier(Channels(&slow, {&hook}), Token(), OptionsOn(clock, 8));
    notifier.submit(Warning(1));
    ASSERT_TRUE(slow.waitForRequests(1));  // the push is now in flight, unanswered
    // Every hand-over returns while the push waits, and the webhook goes on.
    for (int i = 2; i <= 20; ++i) {
        notifier.submit(Warning(i));
        ASSERT_TRUE(hook.waitForRequests(static_cast<std::size_t>(i)));
    }
    const auto states = notifier.states();
    EXPECT_EQ(states[0].queued, 8u);   // the one in flight and the newest seven
    EXPECT_EQ(states[0].dropped, 12u);
    slow.hold(false);
    ASSERT_TRUE(slow.waitForRequests(8));
    ASSERT_TRUE(notifier.waitSettled(20'000));
    EXPECT_EQ(notifier.states()[0].queued, 0u);
    const auto bodies = slow.requests();
    EXPECT_NE(bodies[0].body.find("reason 1,"), std::string::npos);
    EXPECT_NE(bodies[1].body.find("reason 14,"), std::string::npos);
    EXPECT_NE(bodies[7].body.find("reason 20,"), std::string::npos);
}

TEST(NotifyDelivery, HeartbeatComesOnTime)
{
    HttpStandIn hook;
    VirtualClock clock;
    NotifySettings settings = Channels(nullptr, {&hook});
    settings.heartbeatHours = 2;
    Notifier notifier(settings, Token(), OptionsOn(clock));
    clock.monotonicMs += 2 * 3600 * 1000 - 1;
    notifier.pass();
    clock.monotonicMs += 1;
    notifier.pass();
    notifier.pass();
    ASSERT_TRUE(hook.waitForRequests(1));
    ASSERT_TRUE(notifier.waitSettled(20'000));
    ASSERT_EQ(hook.requests().size(), 1u);
    EXPECT_EQ(hook.requests()[0].body.rfind("{\"event\":\"heartbeat\"", 0), 0u);
}

// ---- TLS ----

class NotifyTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        const std::string d = dir_->path().toStdString();
        // A CA, and a server certificate for "localhost" signed by it.
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=QuorelTestCA "
            ">/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost "
            ">/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf >/dev/null 2>&1";
        ASSERT_EQ(std::system(script.c_str()), 0);
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string file(const char* name) { return dir_->filePath(name).toStdString(); }
    static QTemporaryDir* dir_;
};
QTemporaryDir* NotifyTls::dir_ = nullptr;

TEST_F(NotifyTls, CertificateAndHostNameAreChecked)
{
    HttpStandIn server(file("server.pem"), file("server.key"));
    struct Case {
        std::string url;
        std::string caFile;
        HttpFailure failure;
    };
    const Case cases[] = {
        {server.url("/hook", "localhost"), file("ca.pem"), HttpFailure::None},
        {server.url("/hook", "localhost"), "", HttpFailure::Tls},           // unknown CA
        {server.url("/hook", "127.0.0.1"), file("ca.pem"), HttpFailure::Tls},  // name does not match
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " CA " + c.caFile);
        HttpPost post;
        post.url = c.url;
        post.caFile = c.caFile;
        post.body = "{}";
        EXPECT_EQ(Send(post).failure, c.failure);
    }
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/hook");
}

// ---- quorel-station --notify-test ----

struct StationRun {
    int status;
    std::string output;
};

StationRun Station(const std::string& config)
{
    const std::string command = std::string(std::getenv("QUOREL_BUILD_DIR")) +
                                "/quorel-station --notify-test --config '" + config + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(NotifyTestCommand, ResultsAndExitCodes)
{
    ASSERT_NE(std::getenv("QUOREL_BUILD_DIR"), nullptr);
    HttpStandIn ntfy, hook, gone;
    gone.down();  // its port stays closed
    QTemporaryDir dir;
    const std::string token = dir.filePath("ntfy.token").toStdString();
    std::ofstream(token) << "tk_s3cr3t\n";
    chmod(token.c_str(), 0600);
    const std::string exposed = dir.filePath("exposed.token").toStdString();
    std::ofstream(exposed) << "tk_s3cr3t\n";
    chmod(exposed.c_str(), 0644);
    const std::string config = dir.filePath("station.conf").toStdString();
    auto write = [&](const std::string& notify) {
        std::ofstream(config) << "[Station]\nname = Mast 2\n[Notify]\n" << notify;
    };
    const std::string channels = "ntfyUrl = " + ntfy.url("/storm_mast2") + "\nwebhookUrls = " + hook.url("/h?k=v") + "\n";
    struct Case {
        std::string notify;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {channels + "ntfyTokenFile = ntfy.token\n", 0, "delivered"},
        {channels + "ntfyTokenFile = exposed.token\n", 2, "readable by its owner only"},
        {"ntfyUrl = https://ntfy.sh/\n", 2, "[Notify] ntfyUrl"},
        {"", 2, "no notification channel"},
        {"webhookUrls = " + hook.url("/h") + " " + gone.url("/down") + "\n", 1, "server not reachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notify);
        write(c.notify);
        const StationRun run = Station(config);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("s3cr3t"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("storm_mast2"), std::string::npos) << run.output;
    }
    ASSERT_GE(ntfy.requests().size(), 1u);
    EXPECT_EQ(ntfy.requests()[0].headers.at("authorization"), "Bearer tk_s3cr3t");
    EXPECT_NE(ntfy.requests()[0].body.find("\"title\":\"Mast 2: test message\""), std::string::npos)
        << ntfy.requests()[0].body;
}

}  // namespace
