// The program's command line: parsed, and as the built programs answer it
// with and without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "app/common/station_config.h"
#include "publish/texts.h"

namespace qp = quorel::publish;
using quorel::ConfigProblem;

namespace {

quorel::Outcome<quorel::StationOptions> Parse(std::vector<const char*> args, int lang = qp::kEnglish)
{
    args.insert(args.begin(), "quorel");
    return quorel::ParseCommandLine(static_cast<int>(args.size()), args.data(), lang);
}

}  // namespace

// ---- command line ----

TEST(CommandLine, ReadsEveryOptionInBothSpellings)
{
    const auto r = Parse({"--station", "--config", "/tmp/a.conf", "--port=/dev/ttyUSB1", "--broker",
                          "mqtt://broker.local:1884", "--prefix=site/quorel", "--name", "north"});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& o = r.value();
    EXPECT_EQ(o.mode, quorel::RunMode::Station);
    EXPECT_EQ(o.configPath, "/tmp/a.conf");
    EXPECT_EQ(o.port, "/dev/ttyUSB1");
    EXPECT_EQ(o.broker, "mqtt://broker.local:1884");
    EXPECT_EQ(o.prefix, "site/quorel");
    EXPECT_EQ(o.name, "north");
}

TEST(CommandLine, ModesWithoutStationOptions)
{
    EXPECT_EQ(Parse({}).value().mode, quorel::RunMode::Desktop);
    // Qt's own options pass, with their values in either spelling.
    const auto qt = Parse({"-platform", "offscreen", "--style=Fusion", "-reverse", "-qwindowtitle", "x y"});
    ASSERT_TRUE(qt.ok()) << qt.error().message;
    EXPECT_EQ(qt.value().mode, quorel::RunMode::Desktop);
    EXPECT_EQ(qt.value().platform, "offscreen");
    EXPECT_EQ(Parse({"--platform=xcb"}).value().platform, "xcb");
    EXPECT_EQ(Parse({"--help"}).value().mode, quorel::RunMode::Help);
    EXPECT_EQ(Parse({"--station", "--bogus", "--help"}).value().mode, quorel::RunMode::Help);
    EXPECT_EQ(Parse({"--version"}).value().mode, quorel::RunMode::Version);
    EXPECT_EQ(Parse({"--bogus", "--version"}).value().mode, quorel::RunMode::Version);
}

TEST(CommandLine, RefusesBadCommandLines)
{
    const struct {
        std::vector<const char*> args;
        ConfigProblem problem;
        const char* mentions;
    } cases[] = {
        {{"--station", "--bogus"}, ConfigProblem::UnknownOption, "--bogus"},
        {{"--station", "--bogus=1"}, ConfigProblem::UnknownOption, "--bogus"},
        {{"--station", "stray"}, ConfigProblem::UnexpectedArgument, "stray"},
        {{"--station", "--port"}, ConfigProblem::MissingValue, "--port"},
        {{"--station", "--port", "--name", "x"}, ConfigProblem::MissingValue, "--port"},
        {{"--station", "--broker="}, ConfigProblem::MissingValue, "--broker"},
        {{"--station", "--name", "a", "--name", "b"}, ConfigProblem::RepeatedOption, "--name"},
        {{"--station", "--station"}, ConfigProblem::RepeatedOption, "--station"},
        {{"--port", "/dev/ttyUSB0"}, ConfigProblem::NeedsStation, "--port"},
        {{"--station", "--name", "a\x1b[2Jb"}, ConfigProblem::BadValue, "--name"},
        // The desktop program refuses what neither it nor Qt knows.
        {{"--bogus"}, ConfigProblem::UnknownOption, "--bogus"},
        {{"-platform", "offscreen", "-bogus"}, ConfigProblem::UnknownOption, "-bogus"},
        {{"stray"}, ConfigProblem::UnexpectedArgument, "stray"},
        {{"-platform"}, ConfigProblem::MissingValue, "-platform"},
        {{"--station", "-platform", "offscreen"}, ConfigProblem::UnknownOption, "-platform"},
    };
    for (const auto& c : cases) {
        const auto r = Parse(c.args);
        ASSERT_FALSE(r.ok()) << c.mentions;
        EXPECT_EQ(r.error().problem, c.problem) << r.error().message;
        EXPECT_NE(r.error().message.find(c.mentions), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find('\x1b'), std::string::npos);
    }
    const std::string longValue(5000, 'x');
    EXPECT_EQ(Parse({"--station", "--name", longValue.c_str()}).error().problem, ConfigProblem::BadValue);
}

TEST(CommandLine, MessagesAndHelpInThreeLanguages)
{
    const auto de = Parse({"--station", "--x"}, qp::kGerman).error().message;
    const auto en = Parse({"--station", "--x"}, qp::kEnglish).error().message;
    const auto fr = Parse({"--station", "--x"}, qp::kFrench).error().message;
    EXPECT_NE(de, en);
    EXPECT_NE(fr, en);
    EXPECT_NE(de, fr);
    for (int lang : {qp::kGerman, qp::kEnglish, qp::kFrench}) {
        const std::string help = quorel::HelpText(lang);
        for (const char* option : {"--station", "--config", "--port", "--broker", "--prefix", "--name", "--help",
                                   "--version", "-platform"})
            EXPECT_NE(help.find(option), std::string::npos) << option << " in language " << lang;
        // The default named is the one the program reads.
        EXPECT_NE(help.find(quorel::DefaultStationConfig()), std::string::npos) << lang;
        // The station's own: every option it takes, nothing of the window.
        const std::string station = quorel::StationHelpText(lang);
        const std::string config = quorel::DefaultStationConfig();
        EXPECT_NE(station.find("quorel-station ["), std::string::npos) << station;
        for (const char* option : {"--config", "--port", "--broker", "--prefix", "--name", "--notify-test", "--help",
                                   "--version", config.c_str()})
            EXPECT_NE(station.find(option), std::string::npos) << option << " in language " << lang;
        for (const char* window : {"--station", "-platform", "quorel ["})
            EXPECT_EQ(station.find(window), std::string::npos) << window << " in language " << lang;
    }
}

// ---- the built programs ----

namespace {

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program of the build with `args`; `display` false takes every
// window system out of its environment.
Ran Start(const char* program, const QStringList& args, bool display)
{
    const char* build = std::getenv("QUOREL_BUILD_DIR");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANG", "C.UTF-8");
    environment.remove("LC_ALL");
    environment.remove("LC_MESSAGES");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    if (display)
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(build ? build : ".") + "/" + program, args);
    Ran run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

}  // namespace

TEST(Programs, StartWithoutADisplaySaysWhy)
{
    const Ran run = Start("quorel", {}, false);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--station"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

TEST(Programs, VersionHelpAndRefusedOptions)
{
    const std::string version = quorel::VersionText() + "\n";
    const struct {
        const char* program;
        QStringList args;
        bool display;
        int exitCode;
        std::string out;    // all of standard output, when not empty
        const char* err;    // a part of standard error, when not empty
    } cases[] = {
        // --version ends at once, with a display or without, and opens no window.
        {"quorel", {"--version"}, false, 0, version, ""},
        {"quorel", {"--version"}, true, 0, version, ""},
        {"quorel", {"-platform", "offscreen", "--version"}, false, 0, version, ""},
        {"quorel", {"--bogus"}, false, 2, "", "--bogus"},
        {"quorel", {"--bogus"}, true, 2, "", "--bogus"},
        {"quorel", {"-platform", "offscreen", "--bogus"}, true, 2, "", "--bogus"},
        {"quorel-sim", {"--bogus"}, false, 2, "", "--bogus"},
    };
    for (const auto& c : cases) {
        const Ran run = Start(c.program, c.args, c.display);
        const std::string what = std::string(c.program) + " " + c.args.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << what << ": " << run.err;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out) << what;
        }
        if (*c.err != '\0') {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
        }
    }
}

TEST(Programs, HelpListsTheOptions)
{
    const Ran quorel = Start("quorel", {"--help"}, false);
    EXPECT_EQ(quorel.exitCode, 0);
    EXPECT_NE(quorel.out.find("--version"), std::string::npos) << quorel.out;
    const Ran sim = Start("quorel-sim", {"--help"}, false);
    EXPECT_EQ(sim.exitCode, 0) << sim.err;
    for (const char* option : {"--silent", "--no-echo", "--leftover", "--truncate", "--oversize",
                               "--disconnect-after", "--records", "--seed", "--course", "--verbose", "--help"})
        EXPECT_NE(sim.out.find(option), std::string::npos) << option << " in\n" << sim.out;
}

// quorel-station --check: every refused or unknown key named, what the
// station would do said without a secret, 0 when all is well, 2 otherwise.
TEST(Programs, StationCheckNamesEveryProblemAndWhatItWouldDo)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const std::string& text) {
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path, std::ios::trunc) << text;
        ::chmod(path.c_str(), 0600);
        return QString::fromStdString(path);
    };
    write("pw", "hunter2\n");
    const struct {
        const char* text;
        int exitCode;
        std::vector<std::string> said, unsaid;
    } cases[] = {
        {"[Station]\nname = north\n[Mqtt]\nenabled = true\nbroker = mqtt://127.0.0.1:1883\nuser = u\n"
         "credentials = pw\n[Notify]\nntfyUrl = https://ntfy.example/secrettopic\n[Warning]\nenabled = false\n"
         "[Alarms]\ndischarge/enabled = true\n[History]\ndatabase = /var/lib/quorel/h.sqlite\nkeepDays = 30\n",
         0,
         {"Station name: north\n", "Publishing: to mqtt://127.0.0.1:1883, topics quorel/north/…, every 1 s\n",
          "History: /var/lib/quorel/h.sqlite, every reading for 7 days, summaries for 30 days\n",
          "Lightning warning: off\n", "Notifications: ntfy https://ntfy.example\n", "All is well.\n"},
         {"hunter2", "secrettopic", "Alarms on: none", "unknown"}},
        {"[Alarms]\nstuckMinutes = 1\nstation/stuckMinutes = 0\n[Warnung]\nenabled = false\n",
         2,
         {"[Alarms] stuckMinutes: unknown key, ignored (did you mean [Alarms] station/stuckMinutes?).\n",
          "[Alarms] station/stuckMinutes = \"0\": value refused",
          "[Warnung]: unknown group, ignored (did you mean [Warning]?).\n", "Publishing: off\n",
          "Alarms on: none\n", "Lightning warning: on, target area 10 km\n", "Notifications: none\n",
          "3 problem(s) in the configuration.\n"},
         {"All is well."}},
        {"[Station]\nprot = /dev/ttyUSB0\n", 2, {"(did you mean [Station] port?)", "1 problem(s)"}, {"All is well."}},
    };
    for (const auto& c : cases) {
        const Ran run = Start("quorel-station", {"--check", "--config", write("station.conf", c.text)}, false);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.text << run.out << run.err;
        for (const std::string& said : c.said) EXPECT_NE(run.out.find(said), std::string::npos) << said << " in\n" << run.out;
        for (const std::string& unsaid : c.unsaid)
            EXPECT_EQ(run.out.find(unsaid), std::string::npos) << unsaid << " in\n" << run.out;
    }
    // An explicit file that is not there, and an option the station does not have.
    EXPECT_EQ(Start("quorel-station", {"--check", "--config", dir.filePath("none.conf")}, false).exitCode, 2);
    const Ran bogus = Start("quorel-station", {"--bogus"}, false);
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_EQ(bogus.err, "quorel-station: Unknown option --bogus (see quorel-station --help).\n");
    const Ran help = Start("quorel-station", {"--help"}, false);
    EXPECT_NE(help.out.find("--check"), std::string::npos) << help.out;
}
