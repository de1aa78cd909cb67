// The station service: opens the instrument named in its configuration,
// greets and polls it on the desktop program's schedule, records, watches
// the alarms and publishes; reopens a lost instrument every few seconds.
// Logs each change of state once to standard error (the journal under
// systemd).
#include "app/station/station.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>

#include "alarms/alarm_settings.h"
#include "alarms/warning_config.h"
#include "app/common/features.h"
#include "app/common/known_keys.h"
#include "app/common/lightning_config.h"
#include "app/common/main_loop.h"
#include "app/station/service_notifier.h"
#include "app/common/notify_config.h"
#include "app/station/station_log.h"
#include "app/common/station_config.h"
#include "base/alarm_kind_names.h"
#include "base/checked_settings.h"
#include "base/shared.h"
#include "base/sleep.h"
#include "base/strings.h"
#include "base/text.h"
#include "alarms/alarm_texts.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "history/retention_settings.h"
#include "history/store.h"
#include "lightning/texts.h"
#include "monitor/monitor.h"
#include "publish/mosquitto_loader.h"
#include "readings/readings.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

// How long the service waits before it tries a lost instrument again.
constexpr int REOPEN_EVERY_MS = 5000;
// The description under which the configured port is listed.
constexpr const char* STATION_PORT_DESCRIPTION = "Quorel station port";

const LocalText firstBridgeText{{"der ersten FTDI-Brücke", "the first FTDI bridge", "le premier pont FTDI"}};
const LocalText noBridgeText{{"keine FTDI-Brücke angeschlossen", "no FTDI bridge attached", "aucun pont FTDI branché"}};
const LocalText publishingText{{"veröffentlicht an %1", "publishing to %1", "publication vers %1"}};
const LocalText notifyingText{{"benachrichtigt über %1 Kanäle: %2", "notifying through %1 channels: %2",
                               "notifie par %1 canaux : %2"}};
const LocalText lightningText{{"Blitzmessnetz von %1", "lightning network from %1", "réseau de foudre depuis %1"}};
const LocalText portMissingText{{"Anschluss nicht vorhanden", "port not present", "port absent"}};

void Log(const std::string& text)
{
    std::fprintf(stderr, "quorel-station: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string Text(const LocalText& text)
{
    const char* shown = text.In(language);
    return shown != nullptr ? shown : "";
}

// A failure is kept until the pass after it: one that closed the link is
// told by the line about the lost (or not found) instrument, in a service's
// words rather than the desktop's advice; one that left the link open is
// logged then. While a transaction waits, the features' time-driven work
// goes on and the watchdog is fed: the main thread is alive, only waiting.
class StationLinkObserver : public LinkObserver {
public:
    StationLinkObserver(Features& features, ServiceNotifier& notifier) : features_(features), notifier_(notifier) {}
    void Report(const LocalMessage& message) override
    {
        lastFailure = FirstLine(Text(message.message));
        pendingFailure = Text(message.title) + ": " + lastFailure;
    }
    void Waiting() override
    {
        features_.passWhileWaiting();
        notifier_.alive(quorel::NowHostTime().monotonicNs);
    }

    std::string lastFailure;
    std::string pendingFailure;

private:
    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    Features& features_;
    ServiceNotifier& notifier_;
};

// The index of the port to open: the configured path (listed through the
// port list of the environment), else the first FTDI bridge. -1 when none.
int FindPort(const std::string& path)
{
    char buffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
    char* descriptions[FT_MAX_DEVICES + 1];
    for (int i = 0; i < FT_MAX_DEVICES; ++i) descriptions[i] = buffers[i];
    descriptions[FT_MAX_DEVICES] = nullptr;
    std::uint32_t count = 0;
    if (FT_ListDevices(descriptions, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) return -1;
    if (count > FT_MAX_DEVICES) count = FT_MAX_DEVICES;
    for (std::uint32_t i = 0; i < count; ++i) {
        buffers[i][FT_DESCRIPTION_SIZE - 1] = '\0';
        if (path.empty() || std::string(buffers[i]) == STATION_PORT_DESCRIPTION) return static_cast<int>(i);
    }
    return -1;
}

// Opens and greets the instrument; false with `why` when there is none.
bool OpenInstrument(const std::string& path, StationLinkObserver& observer, std::string* why)
{
    const int index = FindPort(path);
    if (index < 0) {
        *why = Text(path.empty() ? noBridgeText : portMissingText);
        return false;
    }
    observer.lastFailure.clear();
    Open_Device(index);
    if (Link_Is_Open()) Greet_Instrument(path.empty() ? "FTDI" : path);
    if (Link_Is_Open()) return true;
    *why = observer.lastFailure;
    return false;
}

// The state systemctl shows for the unit.
std::string ServiceStatus(Features& features, int lang)
{
    std::optional<bool> broker;
    if (const auto* publisher = features.publisher())
        broker = publisher->status().state == quorel::publish::MqttState::Connected;
    std::string alarms;
    for (quorel::alarms::AlarmKind kind : features.alarms().activeKinds()) {
        if (!alarms.empty()) alarms += ", ";
        const auto& state = features.alarms().state(kind);
        alarms += quorel::alarms::NameWithReason(
            kind, kind == quorel::alarms::AlarmKind::Station ? quorel::alarms::StationReasonKey(quorel::alarms::ReasonOf(state)) : "",
            lang);
    }
    return ServiceStatusText(Link_Is_Open(), broker, alarms, lang);
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The station's name: the configured one, else its topic level, else the host's.
std::string StationName(const quorel::StationConfig& config)
{
    return !config.name.empty() ? config.name : !config.mqtt.station.empty() ? config.mqtt.station : HostName();
}

// The folder relative paths of the configuration file are taken from.
std::string FolderOfFile(const std::string& path)
{
    if (path.empty()) return {};
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<std::size_t>(slash, 1));
}

// What --check says the station would do, one line each.
const LocalText checkFile{{"Konfiguration: %1", "Configuration: %1", "Configuration : %1"}};
const LocalText checkNoFile{{"Konfiguration: keine Datei unter %1, es gelten die Vorgaben",
                             "Configuration: no file at %1, the defaults apply",
                             "Configuration : aucun fichier à %1, les valeurs par défaut s'appliquent"}};
const LocalText checkInstrument{{"Messgerät: %1", "Instrument: %1", "Instrument : %1"}};
const LocalText checkName{{"Stationsname: %1", "Station name: %1", "Nom de la station : %1"}};
const LocalText checkPublishing{{"Veröffentlichen: an %1, Themen %2/%3/…, alle %4 s",
                                 "Publishing: to %1, topics %2/%3/…, every %4 s",
                                 "Publication : vers %1, sujets %2/%3/…, toutes les %4 s"}};
const LocalText checkNotPublishing{{"Veröffentlichen: aus", "Publishing: off", "Publication : désactivée"}};
const LocalText checkHistory{{"Verlauf: %1, jeder Messwert %2 Tage, Zusammenfassungen %3 Tage",
                              "History: %1, every reading for %2 days, summaries for %3 days",
                              "Historique : %1, chaque mesure %2 jours, résumés %3 jours"}};
const LocalText checkAlarms{{"Alarme an: %1", "Alarms on: %1", "Alarmes actives : %1"}};
const LocalText checkNone{{"keine", "none", "aucune"}};
const LocalText checkWarningOn{{"Gewitterwarnung: an, Zielgebiet %1 km", "Lightning warning: on, target area %1 km",
                                "Alerte orage : active, zone cible %1 km"}};
const LocalText checkWarningOff{{"Gewitterwarnung: aus", "Lightning warning: off", "Alerte orage : désactivée"}};
const LocalText checkNotify{{"Benachrichtigungen: %1", "Notifications: %1", "Notifications : %1"}};
const LocalText checkGood{{"Alles in Ordnung.", "All is well.", "Tout est en ordre."}};
const LocalText checkBad{{"%1 Problem(e) in der Konfiguration.", "%1 problem(s) in the configuration.",
                          "%1 problème(s) dans la configuration."}};

}  // namespace

int Check_Station(const quorel::StationOptions& options, int lang, const char* program)
{
    language = lang;
    const std::string path = options.configPath.value_or(quorel::DefaultStationConfig());
    auto loaded = quorel::LoadStationConfig(options, lang);
    if (!loaded.ok()) {
        std::printf("%s\n", Fill(checkFile.Or(lang), {Shown(path)}).c_str());
        std::printf("%s: %s\n", program, loaded.error().message.c_str());
        std::printf("%s\n", Fill(checkBad.Or(lang), {"1"}).c_str());
        return 2;
    }
    const quorel::StationConfig& config = loaded.value();
    std::printf("%s\n", Fill((config.configPath.empty() ? checkNoFile : checkFile).Or(lang), {Shown(path)}).c_str());
    QSettings file(QString::fromStdString(config.configPath.empty() ? std::string("/dev/null") : config.configPath),
                   QSettings::IniFormat);
    std::vector<RefusedSetting> problems = UnknownSettings(file, quorel::StationKnownSettings());
    const auto retention = quorel::history::LoadRetentionSettings(file, lang);
    const auto alarmSettings = quorel::alarms::LoadAlarmSettings(file, lang);
    const auto warning = quorel::alarms::LoadWarningSettings(file, lang);
    for (const auto* refused : {&retention.problems, &alarmSettings.refused, &warning.refused})
        problems.insert(problems.end(), refused->begin(), refused->end());
    const std::string folder = FolderOfFile(config.configPath);
    auto notify = quorel::LoadNotifySetup(file, folder, lang);
    if (notify.ok()) problems.insert(problems.end(), notify.value().refused.begin(), notify.value().refused.end());
    for (const RefusedSetting& problem : problems) std::printf("%s\n", RefusedText(problem, lang).c_str());
    if (!notify.ok()) std::printf("%s: %s\n", program, notify.error().message.c_str());

    std::printf("%s\n", Fill(checkInstrument.Or(lang), {config.port.empty() ? Text(firstBridgeText) : Shown(config.port)}).c_str());
    std::printf("%s\n", Fill(checkName.Or(lang), {Shown(StationName(config))}).c_str());
    if (config.mqtt.enabled) {
        const std::string level = !config.name.empty() ? config.name
                                  : !config.mqtt.station.empty() ? config.mqtt.station
                                  : quorel::publish::TopicSafeName(HostName(), "quorel");
        std::printf("%s\n", Fill(checkPublishing.Or(lang), {config.mqtt.broker, config.mqtt.prefix, level,
                                                            std::to_string(config.mqtt.intervalSeconds)})
                                .c_str());
    } else {
        std::printf("%s\n", checkNotPublishing.Or(lang));
    }
    file.beginGroup("History");
    const std::string database = file.value("database").toString().toStdString();
    file.endGroup();
    std::printf("%s\n", Fill(checkHistory.Or(lang), {Shown(database.empty() ? quorel::history::DefaultStorePath() : database),
                                                     std::to_string(retention.fullRateDays),
                                                     std::to_string(retention.keepDays)})
                            .c_str());
    std::string on;
    quorel::alarms::AlarmConfig alarmConfig = alarmSettings.config;
    for (const quorel::alarms::SwitchParam& param : quorel::alarms::SwitchParams()) {
        if (!param.kind || param.label != quorel::alarms::ParamLabel::Enabled || !*param.ref(alarmConfig)) continue;
        const std::string key(param.key);
        const LocalText* name = AlarmKindName(key.substr(0, key.find('/')));
        on += (on.empty() ? "" : ", ") + std::string(name != nullptr ? name->Or(lang) : key.c_str());
    }
    std::printf("%s\n", Fill(checkAlarms.Or(lang), {on.empty() ? std::string(checkNone.Or(lang)) : on}).c_str());
    if (warning.config.enabled) {
        char radius[32];
        std::snprintf(radius, sizeof radius, "%g", warning.config.radiusKm);
        std::printf("%s\n", Fill(checkWarningOn.Or(lang), {radius}).c_str());
    } else {
        std::printf("%s\n", checkWarningOff.Or(lang));
    }
    std::string channels;
    if (notify.ok()) {
        const auto& n = notify.value().settings;
        if (n.ntfy) channels = "ntfy " + quorel::notify::ShownUrl(n.ntfy->root);
        for (const auto& hook : n.webhooks) channels += (channels.empty() ? "" : ", ") + quorel::notify::ShownUrl(hook);
    }
    std::printf("%s\n", Fill(checkNotify.Or(lang), {channels.empty() ? std::string(checkNone.Or(lang)) : channels}).c_str());

    const std::size_t count = problems.size() + (notify.ok() ? 0 : 1);
    std::printf("%s\n", count == 0 ? checkGood.Or(lang) : Fill(checkBad.Or(lang), {std::to_string(count)}).c_str());
    std::fflush(stdout);
    return count == 0 ? 0 : 2;
}

int Run_Station(const quorel::StationOptions& options, int lang)
{
    language = lang;
    auto loaded = quorel::LoadStationConfig(options, lang);
    if (!loaded.ok()) {
        std::fprintf(stderr, "quorel: %s\n", loaded.error().message.c_str());
        return 2;
    }
    quorel::StationConfig& config = loaded.value();
    // A station that publishes loads libmosquitto (with OpenSSL) now, while
    // little else is resident: loaded later it would raise the peak.
    if (config.mqtt.enabled) quorel::publish::LoadMosquitto();

    // The configured path is listed beside the FTDI bridges; the driver
    // layer opens it like any other port.
    if (!config.port.empty()) {
        const std::string entry = config.port + "=" + STATION_PORT_DESCRIPTION;
        setenv("QUOREL_PORTS", entry.c_str(), 1);
    }

    int argc = 1;
    char name[] = "quorel";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    // A peer that closes its end (a webhook, the broker) is an error of that
    // write, told where it happens, not the end of the service.
    std::signal(SIGPIPE, SIG_IGN);

    QSettings fileSettings(QString::fromStdString(config.configPath.empty() ? std::string("/dev/null")
                                                                              : config.configPath),
                           QSettings::IniFormat);
    fileSettings.beginGroup("History");
    const std::string database = fileSettings.value("database").toString().toStdString();
    fileSettings.endGroup();

    const std::string folder = FolderOfFile(config.configPath);
    auto notifySetup = quorel::LoadNotifySetup(fileSettings, folder, lang);
    if (!notifySetup.ok()) {
        std::fprintf(stderr, "quorel: %s\n", notifySetup.error().message.c_str());
        return 2;
    }
    const std::string stationName = StationName(config);
    if (options.notifyTest) return quorel::RunNotifyTest(notifySetup.value(), stationName, lang);
    ReportRefused(notifySetup.value().refused, lang);
    // Keys and groups the station does not read: named, with what they resemble.
    ReportRefused(UnknownSettings(fileSettings, quorel::StationKnownSettings()), lang);
    std::optional<std::array<double, 2>> position;
    if (config.location) position = std::array<double, 2>{config.location->latitude, config.location->longitude};
    auto lightningSetup = quorel::LoadLightningSetup(fileSettings, folder, position, lang);
    if (!lightningSetup.ok()) {
        std::fprintf(stderr, "quorel: %s\n", lightningSetup.error().message.c_str());
        return 2;
    }
    ReportRefused(lightningSetup.value().refused, lang);

    quorel::ReadingsBus stream;
    Set_Readings_Stream(&stream);
    StationLog log(Log, lang);
    Features features(stream);
    ServiceNotifier notifier;
    StationLinkObserver observer(features, notifier);
    SetLinkObserver(&observer);
    features.start(database.empty() ? quorel::history::DefaultStorePath() : database, fileSettings);
    if (const std::string why = features.recordingMessage(lang); !why.empty()) Log(why);
    stream.subscribe(&log);
    features.alarms().addListener(&log);
    features.warning().addListener(&log);
    std::unique_ptr<quorel::LightningJournal> lightningJournal;
    if (auto& feed = lightningSetup.value().feed) {
        Log(Fill(lightningText.Or(lang), {feed->describe()}));
        if (lightningSetup.value().positionMissing) Log(quorel::lightning::NoPositionLine(lang));
        features.startLightning(std::move(feed));
        lightningJournal = std::make_unique<quorel::LightningJournal>(*features.lightning(), lang);
    }
    if (notifySetup.value().settings.anyChannel()) {
        quorel::notify::NotifierOptions notifyOptions;
        notifyOptions.lang = lang;
        notifyOptions.station = stationName;
        std::string shown;
        const auto& n = notifySetup.value().settings;
        if (n.ntfy) shown = "ntfy " + quorel::notify::ShownUrl(n.ntfy->root);
        for (const auto& hook : n.webhooks) shown += (shown.empty() ? "" : ", ") + quorel::notify::ShownUrl(hook);
        features.startNotifying(n, notifySetup.value().token, notifyOptions);
        Log(Fill(notifyingText.Or(lang), {std::to_string((n.ntfy ? 1 : 0) + n.webhooks.size()), shown}));
    }

    quorel::publish::PublisherSettings publishing;
    if (config.mqtt.enabled) {
        publishing.mqtt = config.mqtt;
        publishing.location = config.location;
        publishing.password = config.password;
        publishing.softwareVersion = QUOREL_VERSION;
        publishing.discoveryRecord = quorel::publish::DefaultDiscoveryRecordPath();
        if (!config.name.empty()) publishing.mqtt.station = config.name;
        features.startPublishing(publishing);
        Log(Fill(publishingText.Or(lang), {config.mqtt.broker}));
    }
    // No instrument at the first attempt: the broker hears at once that the
    // station is online without one. A station without a configured name
    // then takes the host's, as the instrument is not there to name it.
    auto noInstrumentAtStart = [&] {
        if (!config.mqtt.enabled) return;
        if (publishing.mqtt.station.empty()) {
            publishing.mqtt.station = quorel::publish::TopicSafeName(HostName(), "quorel");
            features.startPublishing(publishing);
        }
        if (auto* publisher = features.publisher()) publisher->onClosed(quorel::NowHostTime());
    };

    log.lookingFor(config.port.empty() ? Text(firstBridgeText) : config.port, REOPEN_EVERY_MS / 1000);
    std::int64_t lastAttemptNs = 0;
    bool attempted = false;
    std::string recordingLogged;
    MainLoop loop;
    loop.beforeStep = [&] {
        if (Link_Is_Open()) return;
        const std::int64_t now = quorel::NowHostTime().monotonicNs;
        if (attempted && now - lastAttemptNs < std::int64_t{REOPEN_EVERY_MS} * 1'000'000) return;
        const bool first = !attempted;
        attempted = true;
        lastAttemptNs = now;
        std::string why;
        if (OpenInstrument(config.port, observer, &why)) return;
        log.notFound(why);
        if (first) noInstrumentAtStart();
    };
    loop.events = [] { QCoreApplication::processEvents(); };
    bool ready = false;
    loop.pass = [&] {
        if (!observer.pendingFailure.empty()) {
            if (Link_Is_Open()) log.failure(observer.pendingFailure);
            observer.pendingFailure.clear();
        }
        features.pass();
        for (const std::string& line : features.takeDeliveryLines()) Log(line);
        if (lightningJournal)
            for (const std::string& line : lightningJournal->takeLines(quorel::NowHostTime(), lang)) Log(line);
        if (const auto* publisher = features.publisher()) log.publisherStatus(publisher->status());
        if (const std::string why = features.recordingMessage(lang); !why.empty() && why != recordingLogged) {
            recordingLogged = why;
            Log(why);
        }
        // The configuration is read and the loop has run once.
        if (!ready) notifier.ready();
        ready = true;
        notifier.alive(quorel::NowHostTime().monotonicNs);
        notifier.status(ServiceStatus(features, lang));
    };
    Run_Main_Loop(loop, [] { return stopRequested == 0; });

    notifier.stopping();
    Log("stopping");
    Close_Device();
    features.alarms().removeListener(&log);
    features.warning().removeListener(&log);
    stream.unsubscribe(&log);
    lightningJournal.reset();
    features.stop();
    SetLinkObserver(nullptr);
    Set_Readings_Stream(nullptr);
    Log("stopped");
    return 0;
}
