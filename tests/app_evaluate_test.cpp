// quorel-evaluate: the live program's alarms and the replay of what it
// recorded give the same warnings; a database in use by a recording program
// is read and left as it was; bad inputs are refused naming file and line;
// the JSON report keeps its shape.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/evaluate_process.h"
#include "alarms/alarm_engine.h"
#include "alarms/flash_detector.h"
#include "evaluation/options.h"
#include "evaluation/report.h"
#include "app/common/features.h"
#include "base/utc_time.h"
#include "history/recorder.h"
#include "history/store.h"

using namespace quorel;

namespace {

constexpr std::int64_t T0 = 1'798'761'600'000;  // 2027-01-01T00:00:00Z
// The live monotonic clock has an origin of its own: the replay derives
// its own from the recorded UTC times, and only intervals may matter.
constexpr std::int64_t MONO0 = 123'456'789'000'000;

HostTime At(std::int64_t ms) { return HostTime{T0 + ms, MONO0 + ms * 1'000'000}; }

const char* const kAlarms =
    "[Alarms]\n"
    "negativeField/enabled=true\nnegativeField/setpoint=-2.00\nnegativeField/delaySeconds=10\n"
    "negativeField/clearSeconds=60\n"
    "positiveField/enabled=true\npositiveField/setpoint=2.00\npositiveField/delaySeconds=5\n"
    "positiveField/clearSeconds=30\n"
    "rapidChange/enabled=true\nrapidChange/changeKvm=1.00\nrapidChange/windowSeconds=5\nrapidChange/clearSeconds=40\n"
    "discharge/enabled=true\ndischarge/setpoint=5.0\ndischarge/clearSeconds=20\n"
    "station/enabled=true\nstation/silenceSeconds=5\n"
    // The threshold alarms alone: the warning levels would add their own intervals.
    "[Warning]\nenabled=false\n";

void Write(const QString& path, const std::string& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The values of a storm passing at 15 readings a second: the negative field
// rises and holds, a discharge and a jump, a lost link in the middle, the
// positive field high after it, and a close while it is still on.
struct Event {
    enum Kind { Connect, Read, Lost, Close } kind;
    std::int64_t ms;
    double negative = 0, positive = 0, discharge = 0;
};

std::vector<Event> Storm()
{
    std::vector<Event> events{{Event::Connect, 0}};
    const auto run = [&](std::int64_t fromMs, std::int64_t toMs) {
        for (std::int64_t ms = fromMs; ms < toMs; ms += 67) {
            const double s = static_cast<double>(ms) / 1000;
            double n = 0.5, p = 0.2, d = 0;
            if (s >= 60 && s < 240) n = 0.5 + std::min(2.1, (s - 60) * 0.05);
            if (s >= 150 && s < 152) { n = 3.8; d = 12.0; }
            if (s >= 400 && s < 560) p = 2.4;
            if (s >= 700) p = 2.6;
            events.push_back({Event::Read, ms, std::round(n * 100) / 100, std::round(p * 100) / 100, d});
        }
    };
    run(0, 300'000);
    events.push_back({Event::Lost, 300'500});
    events.push_back({Event::Connect, 320'000});
    run(320'000, 760'000);
    events.push_back({Event::Close, 760'500});
    return events;
}

// The lightning warnings as the live engine raised them: their union.
class LiveWarnings : public alarms::AlarmListener {
public:
    void alarmStarted(const alarms::AlarmEvent& e) override
    {
        if (e.kind == "station") return;
        if (active_++ == 0) intervals.push_back({e.startUtcMs, e.startUtcMs});
    }
    void alarmCleared(const alarms::AlarmEvent& e) override
    {
        if (e.kind == "station") return;
        if (--active_ == 0) intervals.back().second = *e.endUtcMs;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;

private:
    int active_ = 0;
};

class Evaluate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath("history.sqlite");
        config = dir.filePath("alarms.conf");
        Write(config, kAlarms);
    }
    void TearDown() override { SetHostClock(nullptr); }

    // Plays `events` into `bus` as the program's poll does: each value, then
    // the pass after the step, on a virtual clock.
    static void Play(ReadingsBus& bus, const std::vector<Event>& events, const std::function<void()>& pass)
    {
        for (const Event& e : events) {
            now = At(e.ms);
            switch (e.kind) {
            case Event::Connect: bus.connected(Identity{At(e.ms), "Quorel SN 042", "ttyUSB0"}); break;
            case Event::Lost: bus.linkLost(LinkLoss{At(e.ms), "lost", "cable"}); break;
            case Event::Close: bus.closed(At(e.ms)); break;
            case Event::Read: {
                Reading r;
                r.time = At(e.ms);
                r.negativeField.value = e.negative;
                r.positiveField.value = e.positive;
                r.discharge.value = e.discharge;
                bus.reading(r);
                break;
            }
            }
            pass();
        }
    }

    // Records Storm() as the live program does on the virtual clock;
    // `listen(features, true)` subscribes before, `(features, false)` leaves after.
    void RecordStorm(const std::function<void(Features&, bool)>& listen)
    {
        SetHostClock([] { return now; });
        ReadingsBus bus;
        Features features(bus);
        QSettings settings(config, QSettings::IniFormat);
        features.start(db.toStdString(), settings);
        listen(features, true);
        Play(bus, Storm(), [&] { features.pass(); });
        listen(features, false);
        features.stop();
    }

    evaluation::Evaluation Evaluated(std::vector<std::string> inputs)
    {
        std::string error;
        auto loaded = evaluation::LoadConfiguration(config.toStdString(), 1, &error);
        EXPECT_TRUE(loaded) << error;
        evaluation::Setup setup;
        setup.inputs = std::move(inputs);
        if (loaded) setup.configs.push_back(*loaded);
        return evaluation::Evaluation(std::move(setup));
    }

    QTemporaryDir dir;
    QString db, config;
    static inline HostTime now;
};

TEST_F(Evaluate, ReplayOfTheRecordingGivesTheLiveWarnings)
{
    LiveWarnings live;
    RecordStorm([&](Features& features, bool on) {
        if (on) features.alarms().addListener(&live);
        else features.alarms().removeListener(&live);
    });
    // Negative high, discharge and rapid change overlapping, the positive
    // field before the link loss, and after it one ended by the close.
    ASSERT_GE(live.intervals.size(), 3u);

    evaluation::Evaluation evaluation = Evaluated({db.toStdString()});
    ASSERT_EQ(evaluation.run(), evaluation::Evaluation::Status::Done);
    const auto& result = evaluation.results().at(0);
    ASSERT_EQ(result.instruments.size(), 1u);
    EXPECT_EQ(result.instruments[0].identity, "Quorel SN 042");
    std::vector<std::pair<std::int64_t, std::int64_t>> replayed;
    for (const auto& w : result.intervals) {
        replayed.emplace_back(w.startUtcMs, w.endUtcMs);
        EXPECT_EQ(w.scope, "Quorel SN 042");
    }
    EXPECT_EQ(replayed, live.intervals);
    EXPECT_EQ(result.intervals.back().endUtcMs, T0 + 760'500);  // ended by the close
}

// The warning's levels as the live engine changed them: per level its
// intervals, an interval still open at the end with no end.
class LiveLevels : public alarms::WarningListener {
public:
    void warningChanged(const alarms::WarningChange& c) override
    {
        for (int level = 1; level <= 2; ++level) {
            if (c.from < level && c.to >= level) intervals.push_back({level, c.utcMs, std::nullopt});
            if (c.to < level && c.from >= level)
                for (auto& [l, start, end] : intervals)
                    if (l == level && !end) end = c.utcMs;
        }
    }
    std::vector<std::tuple<int, std::int64_t, std::optional<std::int64_t>>> intervals;
};

// The warning levels too: the replay of the recording starts and ends each
// level where the live program did; what was still on at the close ends
// there, where the recording ends.
TEST_F(Evaluate, ReplayOfTheRecordingGivesTheLiveLevels)
{
    Write(config, "[Warning]\nenabled=true\n");
    LiveLevels live;
    RecordStorm([&](Features& features, bool on) {
        if (on) features.warning().addListener(&live);
        else features.warning().removeListener(&live);
    });
    ASSERT_GE(live.intervals.size(), 2u) << "a watch and a warning within it";

    evaluation::Evaluation evaluation = Evaluated({db.toStdString()});
    ASSERT_EQ(evaluation.run(), evaluation::Evaluation::Status::Done);
    std::vector<std::tuple<int, std::int64_t, std::optional<std::int64_t>>> replayed;
    for (const auto& w : evaluation.results().at(0).intervals) replayed.push_back({w.level, w.startUtcMs, w.endUtcMs});
    std::sort(replayed.begin(), replayed.end());
    auto expected = live.intervals;
    for (auto& [level, start, end] : expected)
        if (!end) end = T0 + 760'500;  // the close ends the recording
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replayed, expected);
}

// A site: four stations on a ring 3 km round the centre. West's field is
// held high from 5 to 8 min (its own warning). At 25 min a weak flash
// (4 C) 9 km west of the centre: each station's step alone puts it beyond
// the target area (medium or distant at 20 C), and one medium flash warns
// nobody here; the ratios of the four steps place it within 10 km, so the
// site is warned from then for 10 min. Lightning strikes there at 30 min,
// within the site's area and within West's.
TEST_F(Evaluate, TheSiteIsWarnedByItsStationsAndByTheFlashesItsNetworkPlaces)
{
    Write(config, "[Warning]\nenabled=true\nwarningFlashes=5\nwatchFlashes=5\n");
    constexpr double kKmPerDegree = 6371.0 * 3.14159265358979323846 / 180;
    const alarms::GeoPoint centre{48.1, 11.5};
    const auto place = [&](double eastKm, double northKm) {
        return alarms::GeoPoint{centre.latitude + northKm / kKmPerDegree,
                                centre.longitude + eastKm / (kKmPerDegree * std::cos(centre.latitude * M_PI / 180))};
    };
    struct Ring {
        const char* name;
        double east, north;
    };
    const Ring ring[] = {{"north", 0, 3}, {"east", 3, 0}, {"south", 0, -3}, {"west", -3, 0}};
    constexpr double kFlashEast = -9, kFlashNorth = 0;
    constexpr std::int64_t kFlashMs = 25 * 60'000;
    {
        history::Store store(db.toStdString());
        for (const Ring& r : ring) {
            history::Recorder recorder(store);
            const double stepKvPerM =
                -0.2 * alarms::ModelStepKvPerM(std::hypot(r.east - kFlashEast, r.north - kFlashNorth));
            recorder.onConnected(Identity{At(0), r.name, "ttyUSB0"});
            for (std::int64_t ms = 0; ms < 40 * 60'000; ms += 67) {
                const double s = static_cast<double>(ms) / 1000;
                double e = -0.1;
                if (r.east < 0 && s >= 300 && s < 480) e = -0.1 - std::min(2.4, (s - 300) / 25);
                if (ms >= kFlashMs) e += stepKvPerM * std::exp(-(s - kFlashMs / 1000.0) / 5);
                e = std::round(e * 100) / 100;
                Reading reading;
                reading.time = At(ms);
                reading.negativeField.value = e < 0 ? -e : 0;
                reading.positiveField.value = e < 0 ? 0 : e;
                recorder.onReading(reading);
                recorder.pass();
            }
            recorder.onClosed(At(40 * 60'000));
        }
    }
    std::string error;
    auto loaded = evaluation::LoadConfiguration(config.toStdString(), 1, &error);
    ASSERT_TRUE(loaded) << error;
    evaluation::Setup setup;
    setup.inputs = {db.toStdString()};
    setup.configs.push_back(*loaded);
    setup.site = centre;
    for (const Ring& r : ring) setup.positions[r.name] = place(r.east, r.north);
    setup.flashes = std::vector<alarms::ReferenceFlash>{{T0 + 30 * 60'000, place(kFlashEast, kFlashNorth), true}};
    evaluation::Evaluation evaluation(std::move(setup));
    ASSERT_EQ(evaluation.run(), evaluation::Evaluation::Status::Done);
    const auto& result = evaluation.results().at(0);

    ASSERT_EQ(result.sites.size(), 1u);
    EXPECT_EQ(result.sites[0].input, "history.sqlite");
    EXPECT_EQ(result.sites[0].stations, 4);
    std::vector<alarms::WarningInterval> site, west;
    for (const auto& w : result.intervals) {
        if (w.level != 2) continue;
        if (w.scope == "site") site.push_back(w);
        if (w.scope == "west") west.push_back(w);
    }
    // West's own warning, and the network's from the flash's closing.
    ASSERT_EQ(west.size(), 1u);
    ASSERT_EQ(site.size(), 2u);
    EXPECT_EQ(site[0].startUtcMs, west[0].startUtcMs);
    EXPECT_EQ(site[0].endUtcMs, west[0].endUtcMs);
    EXPECT_GE(site[1].startUtcMs, T0 + kFlashMs);
    EXPECT_LE(site[1].startUtcMs, T0 + kFlashMs + 5'000);
    // ... until 10 min after the flash (the first reading after its step),
    // at the next of the console's ticks, a second apart.
    EXPECT_NEAR(static_cast<double>(site[1].endUtcMs - (T0 + kFlashMs + 10 * 60'000)), 500, 600);
    EXPECT_EQ(site[1].reason, "near flashes");

    // The strike at 30 min: the site warned it about 5 min ahead; West,
    // alone, did not.
    const alarms::Figures siteFigures = alarms::FiguresOf(result.siteTotal);
    EXPECT_EQ(siteFigures.episodes, 1);
    EXPECT_EQ(siteFigures.warned, 1);
    ASSERT_TRUE(siteFigures.leadMedianMin);
    EXPECT_NEAR(*siteFigures.leadMedianMin, 5.0, 0.1);
    const auto westResult = std::find_if(result.instruments.begin(), result.instruments.end(),
                                         [](const auto& r) { return r.identity == "west"; });
    ASSERT_NE(westResult, result.instruments.end());
    EXPECT_EQ(westResult->tally.episodes, 1);
    EXPECT_EQ(westResult->tally.warned, 0);
}

std::map<QString, QByteArray> Folder(const QString& path)
{
    std::map<QString, QByteArray> files;
    for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files)) {
        // The shared-memory index is where readers of a live database take
        // their read marks: not the data.
        files[f.fileName()] = f.fileName().endsWith("-shm") ? QByteArray() : Bytes(f.filePath());
    }
    return files;
}

TEST_F(Evaluate, ReadsADatabaseWhileItIsRecordedAndLeavesItAsItWas)
{
    SetHostClock([] { return now; });
    std::vector<Event> events = Storm();
    const auto half = events.begin() + static_cast<std::ptrdiff_t>(events.size() / 2);
    ReadingsBus bus;
    auto store = std::make_unique<history::Store>(db.toStdString());
    auto recorder = std::make_unique<history::Recorder>(*store);
    bus.subscribe(recorder.get());
    Play(bus, {events.begin(), half}, [&] { recorder->pass(); });
    ASSERT_TRUE(QFileInfo::exists(db + "-wal"));  // the recorder is at work

    const auto count = [&] {
        evaluation::Evaluation e = Evaluated({db.toStdString()});
        EXPECT_EQ(e.run(), evaluation::Evaluation::Status::Done);
        return e.readings();
    };
    const auto before = Folder(dir.path());
    EXPECT_EQ(count(), recorder->committedReadings());
    EXPECT_EQ(Folder(dir.path()), before);

    // Recording goes on beside the reader; the next replay sees it.
    Play(bus, {half, events.end()}, [&] { recorder->pass(); });
    EXPECT_EQ(count(), recorder->committedReadings());

    // The program gone, its log checkpointed away: the replay leaves no
    // -wal or -shm of its own and the file as it was, to its time stamp.
    bus.unsubscribe(recorder.get());
    recorder.reset();
    store.reset();
    ASSERT_FALSE(QFileInfo::exists(db + "-wal"));
    const auto closed = Folder(dir.path());
    const QDateTime modified = QFileInfo(db).lastModified();
    EXPECT_GT(count(), 10000);
    EXPECT_EQ(Folder(dir.path()), closed);
    EXPECT_EQ(QFileInfo(db).lastModified(), modified);
}

// ---- the program ----

using Outcome = EvaluateOutcome;

class EvaluateProgram : public Evaluate {
protected:
    Outcome Evaluate(const QStringList& args)
    {
        return RunEvaluate(args, QDir(dir.path()), 60'000);
    }

    // A CSV export of 40 minutes: the negative field jumps high at 2 min and
    // back at 5 min (a rapid change each time).
    QString Csv(const QString& name, const char* header, const std::string& tail = "")
    {
        std::string text = std::string(header) + ",Extra column\r\n";
        for (int s = 0; s < 2400; ++s) {
            const bool high = s >= 120 && s < 300;
            text += IsoUtc(T0 + s * 1000LL) + (high ? ",-2.5,2" : ",-0.5,0") + ",0.1,0,0,0,,,,x\r\n";
        }
        const QString path = dir.filePath(name);
        Write(path, text + tail);
        return path;
    }
};

const char* const kEnglish = "Time (UTC),Negative field (kV/m),Negative field state,Positive field (kV/m),"
                             "Positive field state,Discharge,Discharge state,Temperature (°C),Humidity (%),"
                             "USB voltage (V)";
const char* const kFrench = "Heure (UTC),Champ négatif (kV/m),État du champ négatif,Champ positif (kV/m),"
                            "État du champ positif,Décharge,État de la décharge,Température (°C),Humidité (%),"
                            "Tension USB (V)";

TEST_F(EvaluateProgram, RefusesBadInputNamingFileAndLine)
{
    const QString junk = dir.filePath("junk.sqlite");
    Write(junk, std::string(4096, 'x'));
    const QString newer = dir.filePath("newer.sqlite");
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(newer.toUtf8().constData(), &handle), SQLITE_OK);
        sqlite3_exec(handle, "CREATE TABLE instrument(id INTEGER PRIMARY KEY, identity TEXT); PRAGMA user_version=99;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(handle);
    }
    const QString truncated = Csv("cut.csv", kEnglish, IsoUtc(T0 + 900'000) + ",-0.5");
    const QString header = dir.filePath("header.csv");
    Write(header, "time,value\r\n");
    const QString good = Csv("good.csv", kEnglish);
    const QString flashes = dir.filePath("flashes.csv");
    Write(flashes, "time_utc,latitude,longitude,kind\n2027-01-01T00:04:00Z,48.1,11.5,cg\n2027-01-01T00:05,48.1,11.5,cg\n");
    const QString missing = dir.filePath("missing.sqlite");
    const QByteArray goodBytes = Bytes(good);

    const struct {
        QStringList args;
        std::string message;
    } cases[] = {
        {{missing}, "missing.sqlite: no such file"},
        {{junk}, "junk.sqlite: not a history database"},
        {{newer}, "newer.sqlite: written by a newer version (schema 99)"},
        {{truncated}, "cut.csv:2402: the last line has no line end"},
        {{header}, "header.csv:1: the header is not that of the trend's CSV export"},
        {{"--lightning", flashes, good}, "flashes.csv:3: not a UTC time"},
        {{"--config", dir.filePath("none.conf"), good}, "none.conf: no such file"},
        {{"--radius", "0", good}, "--radius 0: expected a number from 0.1 to 100"},
        {{"--site", "91,11", good}, "--site 91,11: expected latitude,longitude"},
        {{"--position", "A=1", good}, "--position A=1: expected IDENTITY=LAT,LON"},
        {{"--frobnicate", good}, "unknown option --frobnicate"},
        {{"--json"}, "no input"},
        {{"--alarms-out", good, good}, "good.csv is an input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome run = Evaluate(c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(Bytes(good), goodBytes);
}

TEST_F(EvaluateProgram, JsonReportAndWarningLinesKeepTheirShape)
{
    const QString english = Csv("SIM-7-0001.csv", kEnglish);
    const QString french = Csv("SIM-7-0002.csv", kFrench);
    // The warning: the rapid change at 2:00, the negative field from 2:10,
    // the last to clear the negative field at 6:00 (60 s after 5:00). A
    // ground flash at the site at 3:00 (warned, lead 1 min); one 5.6 km north
    // at 36:00 (a second episode, missed, and an unsafe clear); a cloud
    // flash, which never counts.
    const QString flashes = dir.filePath("flashes.csv");
    Write(flashes,
          "time_utc,latitude,longitude,kind\n2027-01-01T00:03:00Z,48.1,11.5,cg\n"
          "2027-01-01T00:04:00Z,48.1,11.5,ic\n2027-01-01T00:36:00Z,48.15,11.5,cg\n");
    const QString out = dir.filePath("warnings.jsonl");

    const struct {
        QString radius;
        int episodes, warned, unsafe;
    } cases[] = {{"10", 2, 1, 1}, {"2", 1, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius.toStdString());
        const Outcome run = Evaluate({"--config", config, "--site", "48.1,11.5", "--radius", c.radius, "--lightning",
                                  flashes, "--alarms-out", out, "--json", english, french});
        ASSERT_EQ(run.code, 0) << run.err;
        QJsonParseError error{};
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(root["reference"].toString(), flashes);
        EXPECT_EQ(root["radiusKm"].toDouble(), c.radius.toDouble());
        const QJsonArray configs = root["configs"].toArray();
        ASSERT_EQ(configs.size(), 1);
        EXPECT_EQ(configs[0]["name"].toString(), config);
        const QJsonArray instruments = configs[0]["instruments"].toArray();
        ASSERT_EQ(instruments.size(), 2);
        EXPECT_EQ(instruments[0]["identity"].toString(), "SIM-7-0001");
        EXPECT_EQ(instruments[1]["identity"].toString(), "SIM-7-0002");
        for (const QJsonValue& figures : {QJsonValue(configs[0]["total"]), instruments[0], instruments[1]}) {
            const QJsonObject f = figures.toObject();
            for (const char* key : {"episodes", "warned", "pod", "warnings", "far", "leadMedianMin", "leadP10Min",
                                    "clearMedianMin", "unsafeClears", "warningHoursPerDay"})
                EXPECT_TRUE(f.contains(key)) << key;
        }
        const QJsonObject one = instruments[0].toObject();
        EXPECT_EQ(one["episodes"].toInt(), c.episodes);
        EXPECT_EQ(one["warned"].toInt(), c.warned);
        EXPECT_EQ(one["warnings"].toInt(), 1);
        EXPECT_DOUBLE_EQ(one["far"].toDouble(), 0.0);
        EXPECT_DOUBLE_EQ(one["leadMedianMin"].toDouble(), 1.0);
        EXPECT_EQ(one["unsafeClears"].toInt(), c.unsafe);
        const QJsonObject total = configs[0]["total"].toObject();
        EXPECT_EQ(total["episodes"].toInt(), 2 * c.episodes);
        EXPECT_EQ(total["warnings"].toInt(), 2);
    }
    const QList<QByteArray> lines = Bytes(out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject w = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(w["start"].toString(), "2027-01-01T00:02:00.000Z");
    EXPECT_EQ(w["end"].toString(), "2027-01-01T00:06:00.000Z");
    EXPECT_EQ(w["level"].toInt(), 2);
    EXPECT_EQ(w["scope"].toString(), "SIM-7-0001");
    EXPECT_EQ(w["reason"].toString(), "rapidChange+negativeField");

    // Without a reference nothing is scored: the figures are null.
    const Outcome none = Evaluate({"--config", config, "--json", english});
    ASSERT_EQ(none.code, 0) << none.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(none.out)).object();
    EXPECT_EQ(root["reference"].toString(), "none");
    const QJsonObject total = root["configs"].toArray()[0].toObject()["total"].toObject();
    EXPECT_TRUE(total["pod"].isNull());
    EXPECT_TRUE(total["episodes"].isNull());
    EXPECT_NE(none.err.find("48.1000,11.5000"), std::string::npos);  // the default site, said once
}

TEST_F(EvaluateProgram, HelpAndVersionNeedNoInput)
{
    const Outcome version = Evaluate({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("quorel-evaluate ", 0), 0u) << version.out;
    const Outcome help = Evaluate({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--flashes-out"), std::string::npos) << help.out;
}

// The flashes found in the input: one step of -1.6 kV/m that recovers, in a
// minute at the instrument's full rate, written with its time, identity,
// signed step and class; nothing else.
TEST_F(EvaluateProgram, FlashesOutListsTheStepsTheDetectorFound)
{
    std::string text = std::string(kEnglish) + "\r\n";
    for (int i = 0; i < 60 * 15; ++i) {
        const double t = i / 15.0;
        const double e = -0.10 + (t >= 30 ? -1.6 * std::exp(-(t - 30) / 5) : 0.0);
        char cells[64];
        std::snprintf(cells, sizeof cells, ",%.2f,0,0.00,0,0,0,,,", -std::round(std::fabs(e) * 100) / 100);
        text += IsoUtc(T0 + i * 1000LL / 15) + cells + "\r\n";
    }
    const QString input = dir.filePath("SIM-3-0001.csv");
    Write(input, text);
    const QString out = dir.filePath("flashes-found.csv");
    const Outcome run = Evaluate({"--site", "48.1,11.5", "--flashes-out", out, input});
    ASSERT_EQ(run.code, 0) << run.err;
    const QList<QByteArray> lines = Bytes(out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << Bytes(out).toStdString();
    EXPECT_EQ(lines[0].trimmed(), "time_utc,identity,step_kv_per_m,distance");
    const QList<QByteArray> cells = lines[1].trimmed().split(',');
    ASSERT_EQ(cells.size(), 4);
    const auto at = ParseIsoUtc(cells[0].toStdString());
    ASSERT_TRUE(at.has_value()) << cells[0].toStdString();
    EXPECT_NEAR(static_cast<double>(*at - T0), 30'000, 100);
    EXPECT_EQ(cells[1], "SIM-3-0001");
    EXPECT_NEAR(cells[2].toDouble(), -1.6, 0.1);
    EXPECT_EQ(cells[3], "near");

    // Never over an input.
    EXPECT_EQ(Evaluate({"--flashes-out", input, input}).code, 2);
}

}  // namespace
