// quorel-sim: the field monitor on a pseudo-terminal.
//
// Opens a pseudo-terminal, prints the path of its slave side as the first
// line on stdout, and answers command lines at the pace of the instrument's
// 115200 baud line (8N1: 10 bits per byte). Options bend the replies to
// provoke the program's failure paths.
//
//   --silent             never answer
//   --no-echo            leave out the echo line
//   --leftover           stray bytes before the echo
//   --truncate           replies miss their last bytes
//   --oversize           extra bytes after each reply
//   --disconnect-after N answer N commands, then close the line and exit
//                        (after a short grace so the last reply can be read)
//   --records N          event records in the ring at power-up, 0..240
//                        (default 5; 240 fills the ring)
//   --seed N             seed of the readings (default 1)
//   --course thunderstorm  a physical thunderstorm (sim/storm/thunderstorm.h):
//                        fair weather for a few minutes, then a cell that
//                        grows, approaches, flashes and decays; --miss KM,
//                        --speed KMH, --heading DEG fix its track,
//                        --lightning-out FILE writes its flashes as they
//                        happen, --time-scale F runs it F times faster
//   --site FILE          one pseudo-terminal per instrument of FILE ("name
//                        latitude longitude" a line) under one thunderstorm;
//                        prints "path name" a line for each, then serves
//   --library N --out DIR [--format sqlite|csv] [--model standard|other]
//                        writes N storms with their flashes, no terminal
//   --network national|community  the lightning-location network whose view
//                        of the flashes the library writes (network.csv,
//                        default national) or --network-mqtt publishes
//   --network-mqtt URL   thunderstorm: publishes the network's flashes to
//                        mqtt://HOST[:PORT]/TOPIC, one JSON message per flash
//                        at its received time (sim/storm/network.h)
//   --course fair        (default) fair weather: the negative channel at 0.10 to
//                        0.15 kV/m with the mill's noise, discharge quiet;
//                        nothing to warn of (sim/model/instrument_model.h)
//   --course drift       the demo for the panels: the channels drift at random
//                        over every state, discharges come now and then
//   --course storm       a set-point test, not a thunderstorm: one scripted
//                        value on both channels, repeating every 180 s: calm
//                        0.50 kV/m, rising from 20 s to 2.60 at 50 s,
//                        holding, a jump to 3.80 with a discharge of 12.0 at
//                        90 s, falling from 100 s to 0.50 at 130 s
//   --verbose            log each command on stderr
//   --help               list the options and exit
//
// Runs until SIGTERM or SIGINT; a closed stdin does not end it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/model/instrument_model.h"
#include "sim/network_mqtt.h"
#include "sim/storm/library.h"
#include "sim/storm/network.h"
#include "sim/storm/site_file.h"
#include "sim/storm/thunderstorm.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int)
{
    stopRequested = 1;
}

constexpr long long BAUD = 115200;
constexpr long long BITS_PER_BYTE = 10;         // start bit, 8 data bits, stop bit
constexpr long long TURNAROUND_NS = 1000000;    // firmware time from CR to the first byte
constexpr int WRITE_STALL_MS = 1000;            // a reader that takes nothing for this long is not reading
constexpr long long DISCONNECT_GRACE_NS = 100000000;  // lets the last reply be read before the hang-up

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void SleepUntilNs(long long targetNs)
{
    timespec target{};
    target.tv_sec = static_cast<time_t>(targetNs / 1000000000LL);
    target.tv_nsec = static_cast<long>(targetNs % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR && stopRequested == 0) {
    }
}

struct Options {
    sim::Faults faults;
    long long disconnectAfter = -1;
    std::uint32_t seed = 1;
    int records = sim::ModelOptions{}.initialRecords;
    sim::FieldCourse course = sim::FieldCourse::Fair;
    bool thunderstorm = false;
    sim::storm::PlanRequest storm;
    std::string lightningOut;
    double timeScale = 1;
    std::string siteFile;
    long long library = 0;
    std::string outDir;
    sim::storm::LibraryFormat format = sim::storm::LibraryFormat::Sqlite;
    std::optional<sim::storm::NetworkGrade> network;
    std::string networkMqtt;
    bool verbose = false;
    bool help = false;
};

const char HELP_TEXT[] =
    "Usage: quorel-sim [OPTIONS]\n"
    "\n"
    "The field monitor on a pseudo-terminal: prints the terminal's path on its\n"
    "first line and answers the instrument's commands at 115200 baud until\n"
    "SIGTERM or SIGINT.\n"
    "\n"
    "  --course fair|drift|storm|thunderstorm\n"
    "                        the field's course: fair (default) fair weather with\n"
    "                        nothing to warn of; drift a demo over every channel\n"
    "                        state with discharges now and then; storm a set-point\n"
    "                        test (one scripted value on both channels, which no\n"
    "                        real field gives, every 180 s); thunderstorm a\n"
    "                        physical storm that approaches\n"
    "  --miss KM             thunderstorm: closest approach to the site, 0..100 km\n"
    "  --speed KMH           thunderstorm: speed of the cell, 0..60 km/h\n"
    "  --heading DEG         thunderstorm: direction of travel, 0..360 (0 north)\n"
    "  --lightning-out FILE  thunderstorm: write its flashes as CSV as they happen\n"
    "  --time-scale F        thunderstorm: its clock runs F times faster, 0.1..1000\n"
    "  --site FILE           several instruments (\"name latitude longitude\" a line)\n"
    "                        under one thunderstorm, one terminal each; prints\n"
    "                        \"path name\" a line for each\n"
    "  --library N           write N storms (1..9999) without a terminal, into --out DIR\n"
    "  --out DIR             the storm library's directory\n"
    "  --format sqlite|csv   the library's readings: history databases (default) or CSV\n"
    "  --model standard|other  the library's storm model (default standard)\n"
    "  --network national|community\n"
    "                        the lightning-location network whose view of the\n"
    "                        flashes the library writes as network.csv (default\n"
    "                        national) or --network-mqtt publishes\n"
    "  --network-mqtt URL    thunderstorm: publish the network's flashes to\n"
    "                        mqtt://HOST[:PORT]/TOPIC, a JSON message per flash\n"
    "  --records N           event records in the ring at power-up, 0..240 (default 5)\n"
    "  --seed N              seed of the readings (default 1)\n"
    "  --silent              never answer\n"
    "  --no-echo             leave out the echo line\n"
    "  --leftover            stray bytes before the echo\n"
    "  --truncate            replies miss their last bytes\n"
    "  --oversize            extra bytes after each reply\n"
    "  --disconnect-after N  answer N commands, then close the line and exit\n"
    "  --verbose             log each command on stderr\n"
    "  --help                show this text\n";

bool ParseCount(const char* text, long long* value)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 0) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseReal(const char* text, double low, double high, double* value)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(parsed >= low && parsed <= high)) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseCourse(const std::string& name, Options* options)
{
    const std::pair<const char*, sim::FieldCourse> courses[] = {
        {"fair", sim::FieldCourse::Fair},
        {"drift", sim::FieldCourse::Drift},
        {"storm", sim::FieldCourse::Storm},
        {"thunderstorm", sim::FieldCourse::Fair},  // the channels come from the storm
    };
    for (const auto& [text, course] : courses) {
        if (name == text) {
            options->course = course;
            options->thunderstorm = name == "thunderstorm";
            return true;
        }
    }
    return false;
}

bool ParseOptions(int argc, char* argv[], Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long long number = 0;
        double real = 0;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            return true;
        } else if (arg == "--silent") {
            options->faults.silent = true;
        } else if (arg == "--no-echo") {
            options->faults.noEcho = true;
        } else if (arg == "--leftover") {
            options->faults.leftover = true;
        } else if (arg == "--truncate") {
            options->faults.truncate = true;
        } else if (arg == "--oversize") {
            options->faults.oversize = true;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--disconnect-after" && i + 1 < argc && ParseCount(argv[i + 1], &number)) {
            options->disconnectAfter = number;
            ++i;
        } else if (arg == "--records" && i + 1 < argc && ParseCount(argv[i + 1], &number) &&
                   number <= sim::RING_SIZE) {
            options->records = static_cast<int>(number);
            ++i;
        } else if (arg == "--course" && i + 1 < argc && ParseCourse(argv[i + 1], options)) {
            ++i;
        } else if (arg == "--miss" && i + 1 < argc && ParseReal(argv[i + 1], 0, 100, &real)) {
            options->storm.missKm = real;
            ++i;
        } else if (arg == "--speed" && i + 1 < argc && ParseReal(argv[i + 1], 0, 60, &real)) {
            options->storm.speedKmh = real;
            ++i;
        } else if (arg == "--heading" && i + 1 < argc && ParseReal(argv[i + 1], 0, 360, &real)) {
            options->storm.headingDeg = real;
            ++i;
        } else if (arg == "--time-scale" && i + 1 < argc && ParseReal(argv[i + 1], 0.1, 1000, &real)) {
            options->timeScale = real;
            ++i;
        } else if (arg == "--lightning-out" && i + 1 < argc && *argv[i + 1] != '\0') {
            options->lightningOut = argv[i + 1];
            ++i;
        } else if (arg == "--site" && i + 1 < argc && *argv[i + 1] != '\0') {
            options->siteFile = argv[i + 1];
            ++i;
        } else if (arg == "--library" && i + 1 < argc && ParseCount(argv[i + 1], &number) && number >= 1 &&
                   number <= sim::storm::kMaxLibraryStorms) {
            options->library = number;
            ++i;
        } else if (arg == "--out" && i + 1 < argc && *argv[i + 1] != '\0') {
            options->outDir = argv[i + 1];
            ++i;
        } else if (arg == "--format" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "sqlite") == 0 || std::strcmp(argv[i + 1], "csv") == 0)) {
            options->format = std::strcmp(argv[i + 1], "csv") == 0 ? sim::storm::LibraryFormat::Csv
                                                                   : sim::storm::LibraryFormat::Sqlite;
            ++i;
        } else if (arg == "--model" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "standard") == 0 || std::strcmp(argv[i + 1], "other") == 0)) {
            options->storm.model = std::strcmp(argv[i + 1], "other") == 0 ? sim::storm::ModelKind::Other
                                                                          : sim::storm::ModelKind::Standard;
            ++i;
        } else if (arg == "--network" && i + 1 < argc && sim::storm::NetworkFromName(argv[i + 1])) {
            options->network = sim::storm::NetworkFromName(argv[i + 1]);
            ++i;
        } else if (arg == "--network-mqtt" && i + 1 < argc && *argv[i + 1] != '\0') {
            options->networkMqtt = argv[i + 1];
            ++i;
        } else if (arg == "--seed" && i + 1 < argc && ParseCount(argv[i + 1], &number)) {
            options->seed = static_cast<std::uint32_t>(number);
            ++i;
        } else {
            std::fprintf(stderr, "quorel-sim: unknown option or bad value: %s\n", arg.c_str());
            return false;
        }
    }
    if (options->library > 0 && options->outDir.empty()) {
        std::fprintf(stderr, "quorel-sim: --library needs --out DIR\n");
        return false;
    }
    if (options->library == 0 && !options->outDir.empty()) {
        std::fprintf(stderr, "quorel-sim: --out belongs to --library\n");
        return false;
    }
    if (options->network && options->library == 0 && options->networkMqtt.empty()) {
        std::fprintf(stderr, "quorel-sim: --network belongs to --library or --network-mqtt\n");
        return false;
    }
    options->storm.seed = options->seed;
    return true;
}

// Sends `reply` at wire pace: byte k is handed over when its stop bit would
// have arrived. Returns false when the line is gone.
bool SendPaced(int master, int slave, const std::string& reply, long long startNs)
{
    std::size_t sent = 0;
    while (sent < reply.size() && stopRequested == 0) {
        const long long elapsed = NowNs() - startNs;
        // Bytes whose last bit is on the wire by now.
        long long due = elapsed * BAUD / (BITS_PER_BYTE * 1000000000LL);
        if (due > static_cast<long long>(reply.size())) {
            due = static_cast<long long>(reply.size());
        }
        if (due > static_cast<long long>(sent)) {
            const ssize_t n = write(master, reply.data() + sent, static_cast<std::size_t>(due) - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            if (n < 0 && errno == EAGAIN) {
                // Nobody drains the slave side: wait a while, then drop what
                // is stale there so that the next reader starts clean.
                pollfd out{master, POLLOUT, 0};
                if (poll(&out, 1, WRITE_STALL_MS) <= 0) {
                    tcflush(slave, TCIFLUSH);
                    return true;
                }
            }
            continue;
        }
        const long long nextNs = startNs + (static_cast<long long>(sent) + 1) * BITS_PER_BYTE * 1000000000LL / BAUD;
        SleepUntilNs(nextNs);
    }
    return true;
}


// One pseudo-terminal and the instrument behind it.
struct Port {
    std::string name;
    std::string path;
    int master = -1;
    int slave = -1;
    std::unique_ptr<sim::InstrumentModel> model;
    sim::LineAssembler lines;
    long long modelMs = 0;
};

bool OpenPort(Port* port)
{
    port->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (port->master < 0 || grantpt(port->master) != 0 || unlockpt(port->master) != 0) {
        std::perror("quorel-sim: pseudo-terminal");
        return false;
    }
    const char* slavePath = ptsname(port->master);
    if (slavePath == nullptr) {
        std::perror("quorel-sim: ptsname");
        return false;
    }
    port->path = slavePath;
    // Holding a slave descriptor keeps the master from reading EIO while no
    // client has the port open, and sets the line to raw mode for everyone.
    port->slave = open(port->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port->slave < 0) {
        std::perror("quorel-sim: slave");
        return false;
    }
    termios raw{};
    if (tcgetattr(port->slave, &raw) == 0) {
        cfmakeraw(&raw);
        cfsetispeed(&raw, B115200);
        cfsetospeed(&raw, B115200);
        tcsetattr(port->slave, TCSANOW, &raw);
    }
    fcntl(port->master, F_SETFL, fcntl(port->master, F_GETFL) | O_NONBLOCK);
    return true;
}

void ClosePorts(std::vector<Port>& ports)
{
    for (Port& port : ports) {
        if (port.slave >= 0) close(port.slave);
        if (port.master >= 0) close(port.master);
        port.slave = port.master = -1;
    }
}

long long RealtimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int RunLibrary(const Options& options)
{
    sim::storm::LibraryOptions library;
    library.count = static_cast<int>(options.library);
    library.seed = options.seed;
    library.outDir = options.outDir;
    library.format = options.format;
    library.model = options.storm.model;
    library.network = options.network.value_or(sim::storm::NetworkGrade::National);
    if (!options.siteFile.empty()) {
        std::string error;
        if (!sim::storm::ReadSite(options.siteFile, &library.site, &error)) {
            std::fprintf(stderr, "quorel-sim: %s\n", error.c_str());
            return 2;
        }
    }
    const long long startNs = NowNs();
    long long flashes = 0, cg = 0, readings = 0, quiet = 0;
    std::string error;
    const bool written = sim::storm::WriteLibrary(
        library,
        [&](const sim::storm::StormSummary& s) {
            flashes += s.flashes;
            cg += s.cg;
            readings += s.readings;
            quiet += s.cgWithin10Km == 0 ? 1 : 0;
            std::fprintf(stderr,
                         "storm %04d %s %s: miss %.1f km, %.0f km/h heading %.0f, peak %.0f C, %d flashes, %d cg "
                         "(%d within 10 km), %.1f h of readings\n",
                         s.number, sim::storm::ModelName(s.model), sim::storm::KindName(s.kind), s.missKm, s.speedKmh,
                         s.headingDeg, s.peakChargeC, s.flashes, s.cg, s.cgWithin10Km,
                         static_cast<double>(s.endUtcMs - s.startUtcMs) / 3.6e6);
        },
        &error);
    if (!written) {
        std::fprintf(stderr, "quorel-sim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "quorel-sim: %lld storms, %lld flashes (%lld cg), %lld without cg within 10 km, %lld readings per "
                 "instrument, %.1f s\n",
                 options.library, flashes, cg, quiet, readings, static_cast<double>(NowNs() - startNs) / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    if (options.help) {
        std::fputs(HELP_TEXT, stdout);
        return 0;
    }
    if (options.library > 0) {
        return RunLibrary(options);
    }

    // The site: one instrument at the centre, or those of the site file.
    std::vector<sim::storm::SiteInstrument> site;
    if (!options.siteFile.empty()) {
        std::string error;
        if (!sim::storm::ReadSite(options.siteFile, &site, &error)) {
            std::fprintf(stderr, "quorel-sim: %s\n", error.c_str());
            return 2;
        }
        options.thunderstorm = true;
    }
    std::unique_ptr<sim::storm::Thunderstorm> storm;
    FILE* lightning = nullptr;
    if (options.thunderstorm) {
        sim::storm::PlanRequest request = options.storm;
        request.kind = sim::storm::StormKind::Thunderstorm;
        request.growthStartS = 180;  // a few minutes of fair weather first
        request.dayStartUtcS = static_cast<double>(RealtimeMs()) / 1000;
        storm = std::make_unique<sim::storm::Thunderstorm>(sim::storm::Plan(request));
        if (!options.lightningOut.empty()) {
            lightning = std::fopen(options.lightningOut.c_str(), "w");
            if (lightning == nullptr) {
                std::fprintf(stderr, "quorel-sim: cannot write %s\n", options.lightningOut.c_str());
                return 2;
            }
            std::fputs(sim::storm::FlashesHeader().c_str(), lightning);
            std::fflush(lightning);
        }
    } else if (!options.lightningOut.empty() || !options.networkMqtt.empty()) {
        std::fprintf(stderr, "quorel-sim: %s belongs to --course thunderstorm\n",
                     options.lightningOut.empty() ? "--network-mqtt" : "--lightning-out");
        return 2;
    }
    // The network's flashes in the host's time (the storm's clock runs
    // time-scale times faster; the network's latency is the host's).
    std::vector<sim::storm::NetworkFlash> networkFlashes;
    sim::NetworkMqtt feed;
    if (!options.networkMqtt.empty()) {
        sim::MqttTarget target;
        std::string error;
        if (!sim::ParseMqttTarget(options.networkMqtt, &target)) {
            std::fprintf(stderr, "quorel-sim: --network-mqtt needs mqtt://HOST[:PORT]/TOPIC\n");
            return 2;
        }
        if (!feed.Connect(target, &error)) {
            std::fprintf(stderr, "quorel-sim: %s\n", error.c_str());
            return 1;
        }
        std::vector<sim::storm::Flash> hostTime = storm->Flashes();
        for (sim::storm::Flash& flash : hostTime) flash.timeS /= options.timeScale;
        networkFlashes = sim::storm::Observe(
            hostTime, sim::storm::Parameters(options.network.value_or(sim::storm::NetworkGrade::National)),
            options.seed);
    }

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0;  // no SA_RESTART: poll and sleeps return so the loop sees the request
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const sim::storm::GeoPoint centre = site.empty() ? sim::storm::kLibrarySiteCentre : sim::storm::SiteCentre(site);
    std::vector<Port> ports(site.empty() ? 1 : site.size());
    for (std::size_t k = 0; k < ports.size(); ++k) {
        if (!OpenPort(&ports[k])) {
            ClosePorts(ports);
            return 1;
        }
        sim::ModelOptions modelOptions;
        modelOptions.seed = options.seed + static_cast<std::uint32_t>(k);
        modelOptions.initialRecords = options.records;
        modelOptions.course = options.course;
        if (!site.empty()) {
            modelOptions.serial = 124 + static_cast<int>(k) % 800;
            modelOptions.name = site[k].name;
        }
        if (storm) {
            const sim::storm::Position at = site.empty() ? sim::storm::Position{} : sim::storm::ToPlane(centre, site[k].at);
            const sim::storm::Thunderstorm* thunderstorm = storm.get();
            const double scale = options.timeScale;
            const int instrument = static_cast<int>(k);
            modelOptions.channels = [thunderstorm, at, scale, instrument](long long modelMs) {
                const sim::storm::ChannelReading r =
                    thunderstorm->Reading(at, static_cast<double>(modelMs) * scale / 1000, instrument);
                return sim::Channels{r.negative,  r.negativeState, r.positive,
                                     r.positiveState, r.discharge, r.dischargeState};
            };
        }
        ports[k].model = std::make_unique<sim::InstrumentModel>(modelOptions);
        ports[k].name = site.empty() ? std::string() : site[k].name;
    }
    for (const Port& port : ports) {
        if (site.empty()) {
            std::printf("%s\n", port.path.c_str());
        } else {
            std::printf("%s %s\n", port.path.c_str(), port.name.c_str());
        }
    }
    std::fflush(stdout);

    if (options.disconnectAfter == 0) {
        ClosePorts(ports);
        return 0;
    }

    const long long startNs = NowNs();
    const long long startUtcMs = RealtimeMs();
    std::size_t flashesWritten = 0, networkSent = 0;
    long long commands = 0;
    std::vector<pollfd> waiting(ports.size());

    char input[256];
    while (stopRequested == 0) {
        // Flashes are written when they happen, stamped with the host's time.
        if (lightning != nullptr) {
            const double stormS = static_cast<double>(NowNs() - startNs) / 1e9 * options.timeScale;
            const auto& flashes = storm->Flashes();
            while (flashesWritten < flashes.size() && flashes[flashesWritten].timeS <= stormS) {
                // In the host's time: the storm's clock runs time-scale times faster.
                sim::storm::Flash flash = flashes[flashesWritten++];
                flash.timeS /= options.timeScale;
                std::fputs(sim::storm::FlashLine(flash, centre, startUtcMs).c_str(), lightning);
            }
            std::fflush(lightning);
        }
        // The network's flashes when it delivers them.
        const double hostS = static_cast<double>(NowNs() - startNs) / 1e9;
        while (networkSent < networkFlashes.size() && networkFlashes[networkSent].receivedS <= hostS) {
            if (!feed.Publish(sim::storm::NetworkJson(networkFlashes[networkSent++], centre, startUtcMs)))
                std::fprintf(stderr, "quorel-sim: a network flash could not be published\n");
        }
        for (std::size_t k = 0; k < ports.size(); ++k) {
            waiting[k] = pollfd{ports[k].master, POLLIN, 0};
        }
        const int ready = poll(waiting.data(), waiting.size(), 100);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t k = 0; k < ports.size() && ready > 0 && stopRequested == 0; ++k) {
            if ((waiting[k].revents & POLLIN) == 0) {
                continue;
            }
            Port& port = ports[k];
            const ssize_t n = read(port.master, input, sizeof input);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                stopRequested = 1;
                break;
            }
            for (ssize_t i = 0; i < n && stopRequested == 0; ++i) {
                std::string line;
                if (!port.lines.Feed(input[i], &line)) {
                    continue;
                }
                const long long lineNs = NowNs();
                const long long nowMs = (lineNs - startNs) / 1000000;
                port.model->AdvanceMs(nowMs - port.modelMs);
                port.modelMs = nowMs;
                const std::string reply = sim::ApplyFaults(options.faults, port.model->Answer(line));
                ++commands;
                if (options.verbose) {
                    std::fprintf(stderr, "quorel-sim: %s%s%s -> %zu bytes\n", port.name.c_str(),
                                 port.name.empty() ? "" : ": ", line.c_str(), reply.size());
                }
                if (!reply.empty()) {
                    SleepUntilNs(lineNs + TURNAROUND_NS);
                    if (!SendPaced(port.master, port.slave, reply, NowNs())) {
                        stopRequested = 1;
                    }
                }
                if (options.disconnectAfter >= 0 && commands >= options.disconnectAfter) {
                    SleepUntilNs(NowNs() + DISCONNECT_GRACE_NS);
                    ClosePorts(ports);
                    if (lightning != nullptr) std::fclose(lightning);
                    return 0;
                }
            }
        }
    }
    ClosePorts(ports);
    if (lightning != nullptr) std::fclose(lightning);
    return 0;
}
