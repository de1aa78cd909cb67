#include "app/site/site_service.h"

#include <QCoreApplication>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "app/common/lightning_config.h"
#include "app/common/notify_config.h"
#include "app/site/site_events.h"
#include "app/site/site_lightning.h"
#include "app/site/site_page.h"
#include "app/station/service_notifier.h"
#include "base/sleep.h"
#include "base/text.h"
#include "console/feed.h"
#include "console/site_report.h"
#include "console/texts.h"
#include "history/store.h"
#include "lightning/texts.h"
#include "publish/mosquitto_loader.h"
#include "readings/readings.h"

namespace quorel::site {
namespace {

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

constexpr int kPassEveryMs = 100;
constexpr int kFlushMs = 2000;

void Journal(const std::string& line)
{
    std::fprintf(stderr, "quorel-site: %s\n", line.c_str());
    std::fflush(stderr);
}

const LocalText kStarted{{"beobachtet %1/+ an %2 als Anlage „%3“", "watching %1/+ on %2 as site \"%3\"",
                          "suit %1/+ sur %2 comme site « %3 »"}};
const LocalText kNoHistory{{"kein Verlauf: %1", "no history: %1", "pas d'historique : %1"}};
const LocalText kNotifying{{"benachrichtigt über %1 Kanäle", "notifying through %1 channels",
                            "notifie par %1 canaux"}};
const LocalText kBroker{{"Broker %1", "broker %1", "broker %1"}};
const LocalText kConnected{{"verbunden", "connected", "connecté"}};
const LocalText kLightningFrom{{"Blitzmessnetz von %1", "lightning network from %1", "réseau de foudre depuis %1"}};
const LocalText kLightningOff{{"Blitzmessnetz: keines", "lightning network: none", "réseau de foudre : aucun"}};
const LocalText kNotConnected{{"nicht verbunden", "not connected", "non connecté"}};
// %1 online, %2 known, %3 the level's text
const LocalText kServiceStatus{{"%1, %2 von %3 Stationen online, %4", "%1, %2 of %3 stations online, %4",
                                "%1, %2 stations sur %3 en ligne, %4"}};

// The warning body as it is compared: without its time, the countdown in
// whole minutes.
std::string Shown(const console::SiteConsole& console, const console::SiteLevelState& level, const std::string& site,
                  const console::SiteNetworkView* network)
{
    console::SiteLevelState shown = level;
    if (const auto minutes = level.clearsInMinutes()) shown.clearsInSeconds = *minutes * 60;
    return console::SiteWarningJson(console::SiteView{console, shown, site, HostTime{}, 0}, network);
}

web::WebSettings WebSettingsOf(const SiteConfig& config) { return web::WebSettings{config.webListen, config.webTokenFile}; }

}  // namespace

int RunSite(const SiteOptions& options, int lang, SnapshotHook snapshots)
{
    auto loaded = LoadSiteConfig(options, lang);
    if (!loaded.ok()) {
        std::fprintf(stderr, "quorel-site: %s\n", loaded.error().message.c_str());
        return 2;
    }
    SiteConfig& config = loaded.value();
    QSettings file(QString::fromStdString(config.configPath.empty() ? std::string("/dev/null") : config.configPath),
                   QSettings::IniFormat);
    const std::string folder = config.configPath.empty() ? std::string()
                               : config.configPath.rfind('/') == std::string::npos
                                   ? std::string(".")
                                   : config.configPath.substr(0, std::max<std::size_t>(config.configPath.rfind('/'), 1));
    auto notifySetup = LoadNotifySetup(file, folder, lang);
    if (!notifySetup.ok()) {
        std::fprintf(stderr, "quorel-site: %s\n", notifySetup.error().message.c_str());
        return 2;
    }
    NotifySetup& notifying = notifySetup.value();
    std::optional<std::array<double, 2>> position;
    if (config.centre) position = std::array<double, 2>{config.centre->first, config.centre->second};
    auto lightningSetup = LoadLightningSetup(file, folder, position, lang);
    if (!lightningSetup.ok()) {
        std::fprintf(stderr, "quorel-site: %s\n", lightningSetup.error().message.c_str());
        return 2;
    }
    LightningSetup& lightningFeed = lightningSetup.value();
    if (options.mode == SiteMode::NotifyTest) return RunNotifyTest(notifying, config.name, lang);
    if (options.mode == SiteMode::Check) {
        for (const std::string& line : SiteCheckLines(config, lang)) std::printf("%s\n", line.c_str());
        bool pageOk = true;
        std::printf("%s\n", PageCheckLine(WebSettingsOf(config), lang, &pageOk).c_str());
        for (const std::string& line : RefusedTexts(notifying.refused, lang)) std::printf("%s\n", line.c_str());
        for (const std::string& line : RefusedTexts(lightningFeed.refused, lang)) std::printf("%s\n", line.c_str());
        std::printf("%s\n", lightningFeed.feed ? Fill(kLightningFrom.Or(lang), {lightningFeed.feed->describe()}).c_str()
                                                : kLightningOff.Or(lang));
        std::printf("%s\n", notifying.settings.anyChannel()
                                ? Fill(kNotifying.Or(lang), {std::to_string((notifying.settings.ntfy ? 1 : 0) +
                                                                            notifying.settings.webhooks.size())})
                                      .c_str()
                                : NoNotifyChannelText(lang).c_str());
        return config.refused.empty() && notifying.refused.empty() && lightningFeed.refused.empty() && pageOk ? 0
                                                                                                                : 2;
    }
    ReportRefused(config.refused, lang);
    ReportRefused(notifying.refused, lang);
    ReportRefused(lightningFeed.refused, lang);
    publish::LoadMosquitto();

    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGPIPE, SIG_IGN);

    SiteEvents events(config.name, lang, Journal);
    history::Store store(config.database);
    if (store.isOpen())
        events.setStore(&store);
    else
        Journal(Fill(kNoHistory.Or(lang), {config.database}));

    std::unique_ptr<notify::Notifier> notifier;
    if (notifying.settings.anyChannel()) {
        notify::NotifierOptions notifyOptions;
        notifyOptions.lang = lang;
        notifyOptions.station = config.name;
        notifier = std::make_unique<notify::Notifier>(notifying.settings, notifying.token, notifyOptions);
        events.setNotifier(notifier.get());
        Journal(Fill(kNotifying.Or(lang), {std::to_string((notifying.settings.ntfy ? 1 : 0) +
                                                          notifying.settings.webhooks.size())}));
    }

    console::ConsoleFeed feed(config.console);
    feed.site().setCentre(config.centre);
    feed.site().setTargetRadiusKm(config.radiusKm);
    feed.site().setLog(Journal);
    feed.site().addAlarmListener(&events);
    feed.level().setDwellMinutes(config.dwellMinutes);
    const std::string statusTopic = config.console.prefix + "/@site/status";
    const std::string warningTopic = config.console.prefix + "/@site/warning";
    console::BrokerSettings broker = config.broker();
    broker.clientId = "quorel-site-" + std::to_string(::getpid());
    feed.client().publish(statusTopic, "online", true);
    if (!feed.start(std::move(broker))) {
        std::fprintf(stderr, "quorel-site: MQTT client could not start (libmosquitto)\n");
        return 2;
    }
    Journal(Fill(kStarted.Or(lang), {config.console.prefix, config.mqtt.broker, config.name}));

    SitePage page(WebSettingsOf(config), lang, Journal);
    const bool lightningOn = lightningFeed.feed != nullptr;
    if (lightningOn) Journal(Fill(kLightningFrom.Or(lang), {lightningFeed.feed->describe()}));
    if (lightningOn && lightningFeed.positionMissing) Journal(lightning::NoPositionLine(lang));
    SiteLightning network(std::move(lightningFeed.feed), config.dwellMinutes, config.radiusKm);
    std::unique_ptr<LightningJournal> lightningJournal;
    if (network.on()) lightningJournal = std::make_unique<LightningJournal>(*network.feed(), lang);
    const console::SiteNetworkView* networkView = network.on() ? &network.view() : nullptr;
    const std::string lightningTopic = config.console.prefix + "/@site/lightning";
    console::SiteLevelState level = feed.level().state();
    ServiceNotifier service;
    console::SiteHistory chart;
    std::uint64_t notifyFailures = 0;
    std::string publishedBody;
    std::int64_t lastSnapshotMs = 0;
    bool pageStarted = false;
    std::optional<console::ClientState> loggedState;
    bool ready = false;
    while (stopRequested == 0) {
        const HostTime now = NowHostTime();
        const console::SiteLevelState before = level;
        feed.pass(now);
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        network.pass(now, feed.site().centre());
        // The stations' level with the network's raised into it.
        level = network.raise(feed.level().state());
        if (level.level != before.level) events.levelChanged(before, level, feed.site(), now.utcMs);
        if (lightningJournal)
            for (const std::string& line : lightningJournal->takeLines(now, lang)) Journal(line);
        if (auto body = network.lightningBody(now)) feed.client().publish(lightningTopic, *body, true);
        events.stationsPassed(feed.site());
        chart.sample(feed.site(), level, now.utcMs, now.monotonicNs);
        if (notifier)
            for (const notify::ChannelChange& change : notifier->pass()) {
                if (change.failing) ++notifyFailures;
                Journal(change.text);
            }
        const std::string shown = Shown(feed.site(), level, config.name, networkView);
        const bool changed = shown != publishedBody;
        if (changed) {
            publishedBody = shown;
            feed.client().publish(warningTopic, console::SiteWarningJson(console::SiteView{feed.site(), level, config.name, now, 0}, networkView),
                                  true);
        }
        page.pass(now.monotonicNs / 1'000'000);
        if ((snapshots || page.serving()) &&
            (changed || pageStarted != page.serving() || now.utcMs - lastSnapshotMs >= kSnapshotEveryMs)) {
            lastSnapshotMs = now.utcMs;
            pageStarted = page.serving();
            const console::SiteView view{feed.site(), level, config.name, now, notifyFailures};
            SiteSnapshot snapshot{console::SiteStatusJson(view, networkView), chart.json(now.utcMs), console::SiteMetricsText(view)};
            if (page.serving()) page.publish(web::Snapshot{snapshot.status, snapshot.history, snapshot.metrics});
            if (snapshots) snapshots(snapshot);
        }
        const console::ClientState state = feed.state();
        if (state != loggedState) {
            loggedState = state;
            if (state == console::ClientState::Connected || state == console::ClientState::Disconnected ||
                state == console::ClientState::Error)
                Journal(Fill(kBroker.Or(lang), {state == console::ClientState::Connected ? kConnected.Or(lang)
                                                                                         : kNotConnected.Or(lang)}));
        }
        if (!ready) service.ready();
        ready = true;
        service.alive(now.monotonicNs);
        std::string status = Fill(
            kServiceStatus.Or(lang),
            {Fill(kBroker.Or(lang), {state == console::ClientState::Connected ? kConnected.Or(lang) : kNotConnected.Or(lang)}),
             std::to_string(level.stationsOnline), std::to_string(feed.site().stations().size()),
             console::text::SiteLevelText(level.asSiteLevel(), 0, lang)});
        if (const std::string pageText = page.statusText(); !pageText.empty()) status += "; " + pageText;
        service.status(status);
        Sleep(kPassEveryMs);
    }

    service.stopping();
    Journal("stopping");
    page.stop();
    const HostTime end = NowHostTime();
    events.close(level, end.utcMs);
    lightningJournal.reset();
    network.stop(end);
    if (auto body = network.lightningBody(end)) feed.client().publish(lightningTopic, *body, true);
    feed.client().publish(statusTopic, "offline", true);
    feed.client().flush(kFlushMs);
    feed.site().removeAlarmListener(&events);
    feed.stop();
    if (notifier) notifier->waitSettled(kFlushMs);
    Journal("stopped");
    return 0;
}

}  // namespace quorel::site
