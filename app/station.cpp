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

// Failures are logged; a closed link goes to the stream of readings.
class StationLinkObserver : public LinkObserver {
public:
    void Report(const LocalMessage& message) override
    {
        Log(Text(message.title) + ": " + Text(message.message));
    }
    void Closed(const LocalMessage* cause) override
    {
        if (cause != nullptr) {
            quorel::LinkLoss loss;
            loss.time = quorel::NowHostTime();
            loss.title = Text(cause->title);
            loss.message = Text(cause->message);
            quorel::Readings().linkLost(loss);
            Log("instrument lost: " + loss.message);
        } else {
            quorel::Readings().closed(quorel::NowHostTime());
        }
        Monitor_Link_Closed();
    }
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

    StationLinkObserver observer;
    SetLinkObserver(&observer);

    QSettings fileSettings(QString::fromStdString(config.configPath.empty() ? std::string("/dev/null")
                                                                              : config.configPath),
                           QSettings::IniFormat);
    fileSettings.beginGroup("History");
    const std::string database = fileSettings.value("database").toString().toStdString();
    fileSettings.endGroup();

    Features features;
    features.Start(database.empty() ? quorel::history::DefaultStorePath() : database, fileSettings);
    for (const std::string& warning : features.AlarmWarnings()) Log(warning);
    if (const std::string why = features.RecordingMessage(lang); !why.empty()) Log(why);

    if (config.mqtt.enabled) {
        quorel::publish::PublisherSettings settings;
        settings.mqtt = config.mqtt;
        settings.location = config.location;
        settings.password = config.password;
        settings.softwareVersion = QUOREL_VERSION;
        if (!config.name.empty()) settings.mqtt.station = config.name;
        features.StartPublishing(std::move(settings));
        Log("publishing to " + config.mqtt.broker);
    }

    const std::string portName = config.port.empty() ? std::string("the first FTDI bridge") : config.port;
    Log("opening " + portName);
    bool everOpen = false;
    long long waitedMs = REOPEN_EVERY_MS;  // try at once
    while (stopRequested == 0) {
        if (!Link_Is_Open()) {
            if (waitedMs >= REOPEN_EVERY_MS) {
                waitedMs = 0;
                if (OpenInstrument(config.port)) {
                    Log(everOpen ? "instrument back on " + portName : "instrument open on " + portName);
                    everOpen = true;
                }
            }
        }
        Poll_Device();
        features.Pass();
        QCoreApplication::processEvents();
        Sleep(LOOP_PAUSE_MS);
        if (!Link_Is_Open()) waitedMs += LOOP_PAUSE_MS;
        if (const std::string why = features.RecordingMessage(lang); !why.empty()) {
            static bool logged = false;
            if (!logged) Log(why);
            logged = true;
        }
    }

    Log("stopping");
    Close_Device();
    features.Stop();
    SetLinkObserver(nullptr);
    Log("stopped");
    return 0;
}
