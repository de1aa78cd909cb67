// The storm library's files as the program reads them: a history database
// opened by the program's own store and read back through its queries and
// views, readings CSV in the trend export's format, and the simulator's
// site mode serving one terminal per instrument.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history/csv_export.h"
#include "history/store.h"
#include "sim/storm/library.h"
#include "sim/storm/thunderstorm.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace sim::storm;

fs::path TempDir(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / ("quorel-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<SiteInstrument> TwoInstruments()
{
    return {{"EAST", {48.10, 11.56}}, {"WEST", {48.10, 11.44}}};
}

std::int64_t ScalarOf(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* q = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
        value = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    return value;
}

TEST(SimStormFiles, HistoryStoreReadsALibraryFile)
{
    const fs::path dir = TempDir("storm-db");
    LibraryOptions options;
    options.count = 1;
    options.seed = 11;
    options.outDir = dir.string();
    options.site = TwoInstruments();
    std::string error;
    StormSummary summary;
    ASSERT_TRUE(WriteLibrary(options, [&](const StormSummary& s) { summary = s; }, &error)) << error;
    fs::copy_file(dir / "storm-0001.sqlite", dir / "copy.sqlite");

    quorel::history::StoreOptions storeOptions;
    storeOptions.nowUtcMs = [] { return kLibraryStartUtcMs + 86400000; };
    quorel::history::Store store((dir / "copy.sqlite").string(), storeOptions);
    ASSERT_TRUE(store.isOpen()) << store.errorText(1);
    auto names = store.instruments();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"EAST", "WEST"}));

    // The readings read back are the storm's, the negative field negative.
    const Thunderstorm storm(LibraryStormPlan(11, 1, ModelKind::Standard));
    const GeoPoint centre = SiteCentre(options.site);
    const Position east = ToPlane(centre, options.site[0].at);
    const std::int64_t growth = kLibraryStartUtcMs + static_cast<std::int64_t>(kFairWeatherBeforeS * 1000);
    for (const std::int64_t offsetMs : {std::int64_t{0}, std::int64_t{20} * 60000, std::int64_t{35} * 60000}) {
        const std::int64_t from = growth + offsetMs;
        const auto rows = store.rows("EAST", quorel::history::Tier::Raw, from - 1, from + 2000, 100);
        ASSERT_EQ(rows.size(), 31u) << offsetMs;  // 15 a second, both ends included
        for (const auto& row : rows) {
            const ChannelReading r = storm.Reading(east, static_cast<double>(row.utcMs - kLibraryStartUtcMs) / 1000, 0);
            ASSERT_TRUE(row.negative && row.positive && row.discharge);
            EXPECT_DOUBLE_EQ(*row.negative, -r.negative / 100.0);
            EXPECT_DOUBLE_EQ(*row.positive, r.positive / 100.0);
            EXPECT_EQ(row.positiveState, r.positiveState);
            EXPECT_DOUBLE_EQ(*row.discharge, r.discharge / 10.0);
        }
    }
    // One closed session spanning the readings; the summaries serve a long range.
    const auto sessions = store.sessions("WEST", summary.startUtcMs, summary.endUtcMs);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].startMs, summary.startUtcMs);
    EXPECT_EQ(sessions[0].end, quorel::history::SessionEnd::Closed);
    const auto range = store.range("WEST", summary.startUtcMs, summary.endUtcMs, 200);
    EXPECT_NE(range.tier, quorel::history::Tier::Raw);
    ASSERT_GT(range.rows.size(), 20u);
    std::int64_t readings = 0;
    for (const auto& bucket : range.rows) readings += bucket.readings;
    EXPECT_EQ(readings, summary.readings);
    EXPECT_TRUE(store.checkIntegrity());

    // The documented views on the original file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "storm-0001.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(ScalarOf(db, "PRAGMA user_version"), 2);
    EXPECT_EQ(ScalarOf(db, "SELECT count(*) FROM v_readings WHERE instrument = 'EAST'"), summary.readings);
    EXPECT_EQ(ScalarOf(db, "SELECT count(*) FROM v_readings WHERE temperature_c IS NOT NULL AND instrument = 'EAST'"),
              summary.readings / kReadingsPerSecond);
    // Every summary tier counts every reading once.
    for (const char* period : {"1", "60", "600", "3600"}) {
        EXPECT_EQ(ScalarOf(db, std::string("SELECT sum(readings) FROM v_summaries WHERE period_s = ") + period),
                  2 * summary.readings)
            << period;
    }
    EXPECT_EQ(ScalarOf(db, "SELECT count(*) FROM v_summaries x WHERE period_s = 60 AND round(negative_field_min_kv_per_m * 100)"
                           " != (SELECT min(neg_x100) FROM sample s JOIN instrument i ON i.id = s.instrument WHERE"
                           " i.identity = x.instrument AND s.t_ms >= x.bucket_ms AND s.t_ms < x.bucket_ms + 60000)"),
              0);
    EXPECT_EQ(ScalarOf(db, "SELECT count(*) FROM v_sessions WHERE end_reason = 'closed'"), 2);
    sqlite3_close(db);
    fs::remove_all(dir);
}

TEST(SimStormFiles, CsvReadingsAreInTheTrendExportFormat)
{
    const fs::path dir = TempDir("storm-csv");
    LibraryOptions options;
    options.count = 1;
    options.seed = 2;
    options.outDir = dir.string();
    options.format = LibraryFormat::Csv;
    options.model = ModelKind::Other;
    std::string error;
    ASSERT_TRUE(WriteLibrary(options, nullptr, &error)) << error;
    std::ifstream in(dir / "storm-0001-SIM-2-0001.csv", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header + "\n", quorel::history::ReadingsCsvHeader(1));

    // Every 997th line against the program's own export of the same reading.
    const Thunderstorm storm(LibraryStormPlan(2, 1, ModelKind::Other));
    std::string line;
    std::int64_t index = 0, compared = 0;
    while (std::getline(in, line)) {
        if (index % 997 == 0 || index % kReadingsPerSecond == 0) {
            const std::int64_t offsetMs = index * 1000 / kReadingsPerSecond;
            const ChannelReading r = storm.Reading({}, static_cast<double>(offsetMs) / 1000, 0);
            quorel::history::Sample sample;
            sample.utcMs = kLibraryStartUtcMs + offsetMs;
            sample.negative = -r.negative / 100.0;
            sample.negativeState = r.negativeState;
            sample.positive = r.positive / 100.0;
            sample.positiveState = r.positiveState;
            sample.discharge = r.discharge / 10.0;
            sample.dischargeState = r.dischargeState;
            const std::string expected = quorel::history::ReadingsCsvLine(sample);
            if (index % kReadingsPerSecond == 0) {
                // The second's climate follows; the channels are as exported.
                const auto fields = [](const std::string& text) {
                    std::vector<std::string> out(1);
                    for (char c : text) {
                        if (c == ',') out.emplace_back();
                        else out.back() += c;
                    }
                    return out;
                };
                const auto got = fields(line), want = fields(expected);
                ASSERT_EQ(got.size(), 10u) << line;
                EXPECT_TRUE(std::equal(want.begin(), want.begin() + 7, got.begin())) << line;
                EXPECT_FALSE(got[7].empty() || got[8].empty()) << line;
            } else {
                EXPECT_EQ(line + "\n", expected);
            }
            ++compared;
        }
        ++index;
    }
    EXPECT_GT(compared, 1000);
    fs::remove_all(dir);
}

// quorel-sim as a child with its stdout on a pipe.
class Child {
public:
    bool Start(const std::vector<std::string>& arguments)
    {
        const char* build = std::getenv("QUOREL_BUILD_DIR");
        std::vector<std::string> words{std::string(build != nullptr ? build : ".") + "/quorel-sim"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    // One line of stdout ("" at its end or after 10 s).
    std::string Line() { return ReadLine(out_, '\n'); }
    std::string Errors() { return ReadLine(err_, '\0'); }
    int Exit()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string ReadLine(int fd, char end)
    {
        std::string line;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0) return line;
            char c = 0;
            if (read(fd, &c, 1) != 1 || c == end) return line;
            line += c;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

TEST(SimStormFiles, SiteModeServesOneTerminalPerInstrument)
{
    const fs::path dir = TempDir("storm-site");
    std::ofstream(dir / "site.txt") << "# two mills\nNORTH 48.12 11.50\nSOUTH 48.08 11.50\n";
    Child sim;
    ASSERT_TRUE(sim.Start({"--site", (dir / "site.txt").string(), "--seed", "4"}));
    const std::string names[2] = {"NORTH", "SOUTH"};
    std::string paths[2];
    for (int k = 0; k < 2; ++k) {
        const std::string line = sim.Line();
        const std::size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        paths[k] = line.substr(0, blank);
        EXPECT_EQ(line.substr(blank + 1), names[k]);
    }
    for (int k = 0; k < 2; ++k) {
        const std::string& path = paths[k];
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << path;
        // Each instrument has an identity and a name of its own.
        ASSERT_EQ(write(fd, "ID\r", 3), 3);
        EXPECT_EQ(Child::ReadLine(fd, '\n'), "CMD:ID:OK\r");
        EXPECT_EQ(Child::ReadLine(fd, '\n'), "Quorel Mill-2 SN" + std::to_string(124 + k) + " V1.2\r");
        ASSERT_EQ(write(fd, "RDN\r", 4), 4);
        EXPECT_EQ(Child::ReadLine(fd, '\n'), "CMD:RDN:OK\r");
        EXPECT_EQ(Child::ReadLine(fd, '\n'), names[k] + "\r");
        ASSERT_EQ(write(fd, "RV\r", 3), 3);
        EXPECT_EQ(Child::ReadLine(fd, '\n'), "CMD:RV:OK\r");
        const std::string value = Child::ReadLine(fd, '\n');
        // Fair weather at the start: a small size on the negative channel.
        ASSERT_EQ(value.size(), 4u) << value;
        EXPECT_LT(std::stoi(value), 40) << value;
        close(fd);
    }
    fs::remove_all(dir);
}

TEST(SimStormFiles, BadArgumentsAreRefusedWithExitTwo)
{
    const fs::path dir = TempDir("storm-args");
    std::ofstream(dir / "bad.txt") << "A 48.1 11.5\nB 48.1 east\n";
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--site", (dir / "bad.txt").string()}, "line 2: the longitude"},
        {{"--library", "3", "--out", (dir / "lib").string(), "--site", (dir / "missing.txt").string()},
         "cannot read the site file"},
        {{"--library", "0", "--out", (dir / "lib").string()}, "--library"},
        {{"--library", "2"}, "--library needs --out"},
        {{"--course", "thunderstorm", "--speed", "61"}, "--speed"},
        {{"--course", "thunderstorm", "--miss", "-1"}, "--miss"},
        {{"--library", "1", "--out", (dir / "lib").string(), "--format", "xml"}, "--format"},
        {{"--lightning-out", (dir / "f.csv").string()}, "belongs to --course thunderstorm"},
    };
    for (const Case& c : cases) {
        Child sim;
        ASSERT_TRUE(sim.Start(c.arguments));
        const std::string errors = sim.Errors();
        EXPECT_EQ(sim.Exit(), 2) << c.message;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    EXPECT_FALSE(fs::exists(dir / "lib"));
    fs::remove_all(dir);
}

}  // namespace
