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
//   --course storm       the fields follow a scripted storm, repeating every
//                        180 s from the start: calm 0.50 kV/m, rising from
//                        20 s to 2.60 at 50 s, holding, a jump to 3.80 with a
//                        discharge of 12.0 at 90 s, falling from 100 s to 0.50
//                        at 130 s (sim/model/instrument_model.h);
//                        --course drift (default) drifts at random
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
#include <string>

#include "sim/model/instrument_model.h"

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
    sim::FieldCourse course = sim::FieldCourse::Drift;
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
    "  --course drift|storm  the field's course (default drift; storm repeats every 180 s)\n"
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

bool ParseOptions(int argc, char* argv[], Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long long number = 0;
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
        } else if (arg == "--course" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "storm") == 0 || std::strcmp(argv[i + 1], "drift") == 0)) {
            options->course = std::strcmp(argv[i + 1], "storm") == 0 ? sim::FieldCourse::Storm : sim::FieldCourse::Drift;
            ++i;
        } else if (arg == "--seed" && i + 1 < argc && ParseCount(argv[i + 1], &number)) {
            options->seed = static_cast<std::uint32_t>(number);
            ++i;
        } else {
            std::fprintf(stderr, "quorel-sim: unknown option or bad value: %s\n", arg.c_str());
            return false;
        }
    }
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

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0;  // no SA_RESTART: poll and sleeps return so the loop sees the request
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("quorel-sim: pseudo-terminal");
        return 1;
    }
    const char* slavePath = ptsname(master);
    if (slavePath == nullptr) {
        std::perror("quorel-sim: ptsname");
        return 1;
    }
    const std::string path = slavePath;
    // Holding a slave descriptor keeps the master from reading EIO while no
    // client has the port open, and sets the line to raw mode for everyone.
    const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        std::perror("quorel-sim: slave");
        return 1;
    }
    termios raw{};
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        cfsetispeed(&raw, B115200);
        cfsetospeed(&raw, B115200);
        tcsetattr(slave, TCSANOW, &raw);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    if (options.disconnectAfter == 0) {
        close(slave);
        close(master);
        return 0;
    }

    sim::ModelOptions modelOptions;
    modelOptions.seed = options.seed;
    modelOptions.initialRecords = options.records;
    modelOptions.course = options.course;
    sim::InstrumentModel model(modelOptions);
    sim::LineAssembler lines;
    const long long startNs = NowNs();
    long long modelMs = 0;
    long long commands = 0;

    char input[256];
    while (stopRequested == 0) {
        pollfd in{master, POLLIN, 0};
        const int ready = poll(&in, 1, 100);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0 || (in.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = read(master, input, sizeof input);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            break;
        }
        for (ssize_t i = 0; i < n && stopRequested == 0; ++i) {
            std::string line;
            if (!lines.Feed(input[i], &line)) {
                continue;
            }
            const long long lineNs = NowNs();
            const long long nowMs = (lineNs - startNs) / 1000000;
            model.AdvanceMs(nowMs - modelMs);
            modelMs = nowMs;
            const std::string reply = sim::ApplyFaults(options.faults, model.Answer(line));
            ++commands;
            if (options.verbose) {
                std::fprintf(stderr, "quorel-sim: %s -> %zu bytes\n", line.c_str(), reply.size());
            }
            if (!reply.empty()) {
                SleepUntilNs(lineNs + TURNAROUND_NS);
                if (!SendPaced(master, slave, reply, NowNs())) {
                    stopRequested = 1;
                }
            }
            if (options.disconnectAfter >= 0 && commands >= options.disconnectAfter) {
                SleepUntilNs(NowNs() + DISCONNECT_GRACE_NS);
                close(slave);
                close(master);
                return 0;
            }
        }
    }
    close(slave);
    close(master);
    return 0;
}
