// The site's one level on injected time (k stations in alarm, a station at
// warning, the flashes, a blind site holding its level, the dwell counting
// only the time the site could see, the countdown's minutes), and what the
// site shows of itself: the @site/warning and /api/status bodies, the
// history's chart and the metrics text.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <string>
#include <vector>

#include "base/utc_time.h"
#include "console/site.h"
#include "console/site_level.h"
#include "console/site_report.h"
#include "console/texts.h"
#include "base/languages.h"

using namespace quorel;
using namespace quorel::console;

namespace {

constexpr std::int64_t kEpochMs = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

HostTime At(std::int64_t ms) { return HostTime{kEpochMs + ms, ms * 1'000'000}; }
HostTime AtS(std::int64_t s) { return At(s * 1000); }

std::string ReadingsBody(std::int64_t ms, double negative, double positive)
{
    char body[512];
    std::snprintf(body, sizeof body,
                  R"({"time":"%s","from":"%s","count":1,)"
                  R"("negativeField":{"value":%g,"min":%g,"max":%g,"state":0},)"
                  R"("positiveField":{"value":%g,"min":%g,"max":%g,"state":0},)"
                  R"("discharge":{"value":0,"min":0,"max":0,"state":0},)"
                  R"("temperature":null,"humidity":null,"usbVoltage":null})",
                  IsoUtc(kEpochMs + ms).c_str(), IsoUtc(kEpochMs + ms).c_str(), -negative, -negative, -negative,
                  positive, positive, positive);
    return body;
}

std::string AlarmsBody(bool high)
{
    return std::string(R"({"time":"2027-01-15T08:00:01.000Z","alarms":{"positiveField":{"active":)") +
           (high ? "true" : "false") + R"(,"since":"2027-01-15T08:00:00.500Z","peak":3.1,"acknowledged":false}}})";
}

std::string WarningBody(int level, const char* reason)
{
    return std::string(R"({"time":"2027-01-15T08:00:00.000Z","level":)") + std::to_string(level) +
           R"(,"since":"2027-01-15T08:00:00.000Z","reason":")" + reason +
           R"(","clearsIn":null,"flashes10min":0,"nearestFlash":null})";
}

void Online(SiteConsole& site, const std::string& name, std::int64_t ms, double positive = 0.5)
{
    site.handle("quorel/" + name + "/status", "online", At(ms));
    site.handle("quorel/" + name + "/readings", ReadingsBody(ms, 0.2, positive), At(ms));
}

}  // namespace

TEST(SiteLevel, DropsOnlyAfterTheDwellOfSeeingTimeAndHoldsWhileBlind)
{
    struct Step {
        std::int64_t atS;
        int trigger;
        bool seeing;
        int level;
        std::optional<std::int64_t> clearsInMin;  // none while a trigger holds or at 0
        bool changed;
    };
    // Dwell 5 minutes.
    const std::vector<std::vector<Step>> scenarios = {
        {
            {0, 1, true, 1, std::nullopt, true},
            {60, 0, true, 1, 4, false},      // 240 s left
            {90, 0, true, 1, 4, false},      // 210 s: still the fourth minute
            {120, 0, true, 1, 3, false},     // the countdown passes a minute
            {130, 0, false, 1, 3, false},    // 170 s left, then blind
            {3600, 0, false, 1, 3, false},   // an hour blind: the level holds, the countdown too
            {3700, 0, true, 1, 3, false},    // seeing again: the blind hour did not count
            {3869, 0, true, 1, 1, false},    // 1 s left
            {3870, 0, true, 0, std::nullopt, true},
        },
        {
            {0, 2, true, 2, std::nullopt, true},
            {60, 1, true, 2, 4, false},      // a watch's trigger keeps the watch fresh
            {300, 0, true, 1, 1, true},      // the warning drops to the watch it still has
            {360, 0, true, 0, std::nullopt, true},
        },
        {
            {0, 2, true, 2, std::nullopt, true},
            {300, 0, true, 0, std::nullopt, true},  // nothing of level 1 since: straight to clear
        },
        {
            {0, 0, false, 0, std::nullopt, false},  // blind from the start: clear, nothing to hold
            {10, 2, false, 2, std::nullopt, true},  // a retained warning of a station counts while blind
            {4000, 0, false, 2, 5, false},
        },
    };
    for (std::size_t n = 0; n < scenarios.size(); ++n) {
        SiteLevelKeeper keeper(5);
        for (const Step& s : scenarios[n]) {
            SiteTrigger t;
            t.level = s.trigger;
            t.seeing = s.seeing;
            t.reason = s.trigger > 0 ? "level " + std::to_string(s.trigger) : "";
            const bool changed = keeper.update(t, AtS(s.atS));
            const auto& state = keeper.state();
            SCOPED_TRACE("scenario " + std::to_string(n) + " at " + std::to_string(s.atS) + " s");
            EXPECT_EQ(state.level, s.level);
            EXPECT_EQ(state.clearsInMinutes(), s.clearsInMin);
            EXPECT_EQ(changed, s.changed);
            EXPECT_EQ(state.blind, !s.seeing);
            if (changed) {
                EXPECT_EQ(state.sinceUtcMs, kEpochMs + s.atS * 1000);
            }
            if (state.level > 0) {
                EXPECT_EQ(state.reason, "level " + std::to_string(state.level));
            }
        }
    }
}

TEST(SiteLevel, TheTriggerOfTheConsole)
{
    ConsoleSettings settings;
    settings.siteWarningStations = 2;
    SiteConsole site(settings);
    site.setLog({});
    for (const char* name : {"north", "south", "east"}) Online(site, name, 0);
    SiteTrigger t = TriggerOf(site);
    EXPECT_EQ(t.level, 0);
    EXPECT_TRUE(t.seeing);
    EXPECT_EQ(t.stationsOnline, 3);

    // One station in a high-field alarm is not yet k; two are.
    site.handle("quorel/north/alarms", AlarmsBody(true), At(1000));
    EXPECT_EQ(TriggerOf(site).level, 0);
    site.handle("quorel/south/alarms", AlarmsBody(true), At(1000));
    t = TriggerOf(site);
    EXPECT_EQ(t.level, 2);
    EXPECT_EQ(t.reason, kStationsInAlarm);
    EXPECT_EQ(t.stationsInAlarm, 2);
    // A station at watch raises no warning; the k stations still do.
    site.handle("quorel/east/warning", WarningBody(1, "strong field"), At(1000));
    EXPECT_EQ(TriggerOf(site).reason, kStationsInAlarm);
    site.handle("quorel/south/alarms", AlarmsBody(false), At(1000));
    t = TriggerOf(site);
    EXPECT_EQ(t.level, 1);
    EXPECT_EQ(t.station, "east");
    // A station's own warning sets the site's.
    site.handle("quorel/east/warning", WarningBody(2, "near flashes"), At(1000));
    SiteLevelKeeper keeper;
    keeper.update(site, At(1000));
    EXPECT_EQ(keeper.state().level, 2);
    EXPECT_EQ(keeper.state().reasonText(), "east: near flashes");
    // Offline stations count for nothing; all offline: blind.
    for (const char* name : {"north", "south", "east"}) site.handle(std::string("quorel/") + name + "/status", "offline", At(2000));
    t = TriggerOf(site);
    EXPECT_EQ(t.level, 0);
    EXPECT_FALSE(t.seeing);
    keeper.update(site, At(2000));
    EXPECT_EQ(keeper.state().level, 2);
    EXPECT_TRUE(keeper.state().blind);
}

TEST(SiteLevel, TheWindowsLineSaysTheLevelItsCauseAndItsCountdown)
{
    struct Case {
        int level;
        const char* station;
        const char* reason;
        std::optional<std::int64_t> clearsIn;
        bool blind;
        const char* shown;
    } cases[] = {
        {0, "", "", std::nullopt, false, "Site: Clear"},
        {2, "", kStationsInAlarm, std::nullopt, false, "Site: Warning (stations in alarm)"},
        {2, "north", "near flashes", 121, false, "Site: Warning (north: near flashes), all-clear in 3 min"},
        {1, "", "distant flashes", 60, true, "Site: Watch (flashes seen by the network), no readings, level held"},
    };
    for (const Case& c : cases) {
        SiteLevelState state;
        state.level = c.level;
        state.station = c.station;
        state.reason = c.reason;
        state.clearsInSeconds = c.clearsIn;
        state.blind = c.blind;
        EXPECT_EQ(text::SiteLevelText(state, 0, LANGUAGE_ENGLISH), c.shown);
    }
}

TEST(SiteLevel, TheStationsFlashesGiveTheSiteItsLevel)
{
    SiteConsole site;
    site.setLog({});
    Online(site, "north", 0);
    site.handle("quorel/north/flashes", R"({"time":"2027-01-15T08:00:01.000Z","stepKvPerM":-0.5,"distance":"distant"})",
                At(1000));
    site.tick(At(5000));  // the flash closed: one, not placed
    const SiteTrigger t = TriggerOf(site);
    EXPECT_EQ(t.level, 1);
    EXPECT_EQ(t.reason, "distant flashes");
    EXPECT_TRUE(t.station.empty());
}

TEST(SiteLevel, TheSitesOwnTopicsArePassedOverNotRefused)
{
    SiteConsole site;
    site.setLog({});
    site.handle("quorel/@site/status", "online", At(0));
    site.handle("quorel/@site/warning", R"({"level":2})", At(0));
    EXPECT_TRUE(site.stations().empty());
    EXPECT_EQ(site.refusedTotal(), 0u);
    site.handle("quorel/no@rth/status", "online", At(0));  // not at the start: a bad station name
    EXPECT_EQ(site.refused(Refusal::BadStation), 1u);
}

namespace {

// Two stations: north online and reading, in a high-field alarm, placed;
// "sou\"th" gone with its last will.
struct TwoStations {
    SiteConsole site;
    SiteLevelKeeper keeper{15};
    TwoStations()
    {
        site.setLog({});
        Online(site, "north", 0, 2.5);
        site.handle("quorel/north/instrument", R"({"state":"connected","time":"2027-01-15T08:00:00.000Z"})", At(0));
        site.handle("quorel/north/alarms", AlarmsBody(true), At(0));
        site.handle("quorel/north/location", R"({"latitude":48.1,"longitude":11.5})", At(0));
        site.handle("quorel/north/warning", WarningBody(1, "strong field"), At(0));
        Online(site, "south", 0);
        site.handle("quorel/south/instrument", R"({"state":"connected","time":"2027-01-15T08:00:00.000Z"})", At(0));
        site.handle("quorel/south/status", "offline", At(1000));
        site.tick(At(3000));
        keeper.update(site, At(3000));
    }
    SiteView view() const { return SiteView{site, keeper.state(), "Quorel \"Lab\"", At(3000), 2}; }
};

QJsonObject Parse(const std::string& text)
{
    QJsonParseError error;
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return d.object();
}

}  // namespace

TEST(SiteReport, TheWarningAndStatusBodies)
{
    TwoStations f;
    const QJsonObject w = Parse(SiteWarningJson(f.view()));
    EXPECT_EQ(w.keys(), (QStringList{"blind", "clearsIn", "flashes10min", "level", "reason", "since", "site",
                                     "stationsInWarning", "stationsOnline", "storm", "time"}));
    EXPECT_EQ(w["time"].toString(), "2027-01-15T08:00:03.000Z");
    EXPECT_EQ(w["site"].toString(), "Quorel \"Lab\"");
    EXPECT_EQ(w["level"].toInt(), 1);
    EXPECT_EQ(w["reason"].toString(), "north: strong field");
    EXPECT_TRUE(w["clearsIn"].isNull());
    EXPECT_FALSE(w["blind"].toBool());
    EXPECT_EQ(w["stationsOnline"].toInt(), 1);
    EXPECT_EQ(w["stationsInWarning"].toInt(), 1);
    EXPECT_TRUE(w["storm"].isNull());

    const QJsonObject s = Parse(SiteStatusJson(f.view()));
    // The warning body with the target area the page's plan draws.
    QJsonObject site = s["site"].toObject();
    EXPECT_DOUBLE_EQ(site.take("radiusKm").toDouble(), 10);
    EXPECT_EQ(site, w);
    const QJsonArray stations = s["stations"].toArray();
    ASSERT_EQ(stations.size(), 2);
    const QJsonObject north = stations[0].toObject(), south = stations[1].toObject();
    EXPECT_EQ(north.keys(), (QStringList{"ageS", "alarms", "discharge", "latitude", "level", "link", "longitude", "name",
                                         "negativeField", "positiveField", "status"}));
    EXPECT_EQ(north["status"].toString(), "online");
    EXPECT_EQ(north["link"].toString(), "connected");
    EXPECT_EQ(north["level"].toInt(), 1);
    EXPECT_DOUBLE_EQ(north["negativeField"].toDouble(), -0.2);  // with its sign, as published
    EXPECT_DOUBLE_EQ(north["positiveField"].toDouble(), 2.5);
    EXPECT_EQ(north["ageS"].toInt(), 3);
    EXPECT_EQ(north["alarms"].toArray(), (QJsonArray{"positiveField"}));
    EXPECT_DOUBLE_EQ(north["latitude"].toDouble(), 48.1);
    // Gone with its instrument connected: the last will; its fields stale.
    EXPECT_EQ(south["status"].toString(), "lastWill");
    EXPECT_TRUE(south["negativeField"].isNull());
    EXPECT_TRUE(south["positiveField"].isNull());
    EXPECT_EQ(south["ageS"].toInt(), 3);
    EXPECT_TRUE(south["latitude"].isNull());
    EXPECT_TRUE(s["flashes"].toArray().isEmpty());
}

// With a lightning network: its flashes join the stations' in the status
// body, marked as the network's; its storm, when it has one, is the site's.
TEST(SiteReport, TheNetworksFlashesAndStorm)
{
    TwoStations f;
    SiteNetworkView network;
    network.flashes = {{At(2000).utcMs, 48.123456, 11.512344}};
    const QJsonArray flashes = Parse(SiteStatusJson(f.view(), &network))["flashes"].toArray();
    ASSERT_EQ(flashes.size(), 1);
    const QJsonObject flash = flashes[0].toObject();
    EXPECT_EQ(flash["source"].toString(), "network");
    EXPECT_EQ(flash["time"].toString(), "2027-01-15T08:00:02.000Z");
    EXPECT_DOUBLE_EQ(flash["latitude"].toDouble(), 48.12346);
    EXPECT_TRUE(Parse(SiteWarningJson(f.view(), &network))["storm"].isNull());

    StormEstimate storm;
    storm.motion = StormMotion::Approaching;
    storm.bearingDeg = 44.4;
    storm.distanceKm = 12.44;
    storm.speedKmh = 27;
    storm.arrivalMinutes = 5;
    network.storm = storm;
    const QJsonObject shown = Parse(SiteWarningJson(f.view(), &network))["storm"].toObject();
    EXPECT_EQ(shown["motion"].toString(), "coming");
    EXPECT_DOUBLE_EQ(shown["distanceKm"].toDouble(), 12.4);
    EXPECT_DOUBLE_EQ(shown["arrivalMin"].toDouble(), 5);
}

TEST(SiteReport, TheMetricsText)
{
    TwoStations f;
    f.site.handle("quorel/a\"b\\c/status", "online", At(3000));  // refused: not a station name
    EXPECT_EQ(SiteMetricsText(f.view()),
              "# HELP quorel_site_level The site's warning level: 0 clear, 1 watch, 2 warning.\n"
              "# TYPE quorel_site_level gauge\n"
              "quorel_site_level 1\n"
              "# HELP quorel_site_blind 1 while no station is online and reading: the level holds.\n"
              "# TYPE quorel_site_blind gauge\n"
              "quorel_site_blind 0\n"
              "# HELP quorel_site_stations_online Stations online.\n"
              "# TYPE quorel_site_stations_online gauge\n"
              "quorel_site_stations_online 1\n"
              "# HELP quorel_site_flashes_10min Flashes the stations saw in the last 10 minutes, each once.\n"
              "# TYPE quorel_site_flashes_10min gauge\n"
              "quorel_site_flashes_10min 0\n"
              "# HELP quorel_station_online 1 while the station is online.\n"
              "# TYPE quorel_station_online gauge\n"
              "quorel_station_online{station=\"north\"} 1\n"
              "quorel_station_online{station=\"south\"} 0\n"
              "# HELP quorel_station_level The station's own warning level.\n"
              "# TYPE quorel_station_level gauge\n"
              "quorel_station_level{station=\"north\"} 1\n"
              "quorel_station_level{station=\"south\"} 0\n"
              "# HELP quorel_station_field_kv_per_m The station's latest field, kV/m; absent while stale.\n"
              "# TYPE quorel_station_field_kv_per_m gauge\n"
              "quorel_station_field_kv_per_m{station=\"north\",channel=\"negative\"} -0.2\n"
              "quorel_station_field_kv_per_m{station=\"north\",channel=\"positive\"} 2.5\n"
              "# HELP quorel_console_refused_messages_total Messages refused as malformed or out of bounds.\n"
              "# TYPE quorel_console_refused_messages_total counter\n"
              "quorel_console_refused_messages_total 1\n"
              "# HELP quorel_notify_failures_total Pushes that failed to be delivered.\n"
              "# TYPE quorel_notify_failures_total counter\n"
              "quorel_notify_failures_total 2\n");
    EXPECT_EQ(PrometheusLabel("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(SiteReport, TheHistoryKeepsAnHourAtTenSecondsWithinItsBound)
{
    SiteConsole site;
    site.setLog({});
    SiteLevelKeeper keeper(1);
    SiteHistory history;
    // 200 stations (their readings never stale: the console is not
    // ticked), 70 minutes at one pass a second; a warning for the first 20 s.
    for (int n = 0; n < 200; ++n) Online(site, "s" + std::to_string(n), 0, 0.01 * n);
    for (std::int64_t s = 0; s <= 70 * 60; ++s) {
        SiteTrigger t{s < 20 ? 2 : 0, {}, "test", true, 200, 0};
        keeper.update(t, AtS(s));
        history.sample(site, keeper.state(), kEpochMs + s * 1000, s * 1'000'000'000);
    }
    const std::int64_t now = kEpochMs + 70 * 60'000;
    const QJsonObject h = Parse(history.json(now));
    EXPECT_EQ(h["now"].toInteger(), now);
    EXPECT_EQ(h["from"].toInteger(), now - 3600'000);
    const QJsonArray stations = h["stations"].toArray();
    ASSERT_EQ(stations.size(), 200);
    const QJsonArray points = stations[1].toObject()["points"].toArray();
    EXPECT_EQ(points.size(), 360);  // one per 10 s over the hour
    const QJsonArray last = points.last().toArray();
    EXPECT_EQ(last[0].toInteger(), now);
    EXPECT_DOUBLE_EQ(last[1].toDouble(), -0.2);
    EXPECT_DOUBLE_EQ(last[2].toDouble(), 0.01);
    EXPECT_GE(points.first().toArray()[0].toInteger(), now - 3600'000);
    // The warning ended over an hour ago: no interval left in the hour.
    EXPECT_TRUE(h["levels"].toArray().isEmpty());
    EXPECT_LT(history.bytes(), 4u * 1024 * 1024);
    std::printf("site history of 200 stations: %zu bytes\n", history.bytes());
}
