// The station service: opens the instrument named in its configuration,
// greets and polls it on the desktop program's schedule, records, watches
// the alarms and publishes; reopens a lost instrument every few seconds.
// Logs to standard error (the journal under systemd).
#include "app/station.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <QCoreApplication>
#include <QSettings>

#include "app/features.h"
#include "app/main_loop.h"
#include "app/state.h"
#include "base/shared.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "history/store.h"
#include "monitor/monitor.h"
#include "readings/readings.h"
#include "ui/system.h"
#include "ui/texts.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

// How long the service waits before it tries a lost instrument again.
constexpr int REOPEN_EVERY_MS = 5000;
// The description under which the configured port is listed.
constexpr const char* STATION_PORT_DESCRIPTION = "Quorel station port";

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

// Failures are logged; while a transaction waits, the features' time-driven
// work goes on.
class StationLinkObserver : public LinkObserver {
public:
    explicit StationLinkObserver(Features& features) : features_(features) {}
    void Report(const LocalMessage& message) override
    {
        Log(Text(message.title) + ": " + Text(message.message));
    }
    void Waiting() override { features_.passWhileWaiting(); }

private:
    Features& features_;
};

// A lost instrument is logged.
class LossLog : public quorel::ReadingsSink {
public:
    void onLinkLost(const quorel::LinkLoss& loss) override { Log("instrument lost: " + loss.message); }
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

bool OpenInstrument(const std::string& path)
{
    const int index = FindPort(path);
    if (index < 0) return false;
    Open_Device(index);
    if (!Link_Is_Open()) return false;
    Greet_Instrument(path.empty() ? "FTDI" : path);
    return Link_Is_Open();
}

}  // namespace

int Run_Station(const quorel::publish::StationOptions& options, int lang)
{
    language = lang;
    auto loaded = quorel::publish::LoadStationConfig(options, lang);
    if (!loaded.ok()) {
        std::fprintf(stderr, "quorel: %s\n", loaded.error().message.c_str());
        return 2;
    }
    quorel::publish::StationConfig& config = loaded.value();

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

    QSettings fileSettings(QString::fromStdString(config.configPath.empty() ? std::string("/dev/null")
                                                                              : config.configPath),
                           QSettings::IniFormat);
    fileSettings.beginGroup("History");
    const std::string database = fileSettings.value("database").toString().toStdString();
    fileSettings.endGroup();

    quorel::ReadingsBus stream;
    Set_Readings_Stream(&stream);
    Features features(stream);
    StationLinkObserver observer(features);
    SetLinkObserver(&observer);
    LossLog lossLog;
    stream.subscribe(&lossLog);
    features.start(database.empty() ? quorel::history::DefaultStorePath() : database, fileSettings);
    for (const std::string& warning : features.alarmWarnings()) Log(warning);
    if (const std::string why = features.recordingMessage(lang); !why.empty()) Log(why);

    if (config.mqtt.enabled) {
        quorel::publish::PublisherSettings settings;
        settings.mqtt = config.mqtt;
        settings.password = config.password;
        settings.softwareVersion = QUOREL_VERSION;
        if (!config.name.empty()) settings.mqtt.station = config.name;
        features.startPublishing(std::move(settings));
        Log("publishing to " + config.mqtt.broker);
    }

    const std::string portName = config.port.empty() ? std::string("the first FTDI bridge") : config.port;
    Log("opening " + portName);
    bool everOpen = false;
    std::int64_t lastAttemptNs = 0;
    bool attempted = false;
    bool recordingLogged = false;
    MainLoop loop;
    loop.beforeStep = [&] {
        if (Link_Is_Open()) return;
        const std::int64_t now = quorel::NowHostTime().monotonicNs;
        if (attempted && now - lastAttemptNs < std::int64_t{REOPEN_EVERY_MS} * 1'000'000) return;
        attempted = true;
        lastAttemptNs = now;
        if (OpenInstrument(config.port)) {
            Log(everOpen ? "instrument back on " + portName : "instrument open on " + portName);
            everOpen = true;
        }
    };
    loop.events = [] { QCoreApplication::processEvents(); };
    loop.pass = [&] {
        features.pass();
        if (const std::string why = features.recordingMessage(lang); !why.empty() && !recordingLogged) {
            recordingLogged = true;
            Log(why);
        }
    };
    Run_Main_Loop(loop, [] { return stopRequested == 0; });

    Log("stopping");
    Close_Device();
    stream.unsubscribe(&lossLog);
    features.stop();
    SetLinkObserver(nullptr);
    Set_Readings_Stream(nullptr);
    Log("stopped");
    return 0;
}
