// CSV exports: the exact text of a known range, of an event log and of an
// alarm log; cancelled and failed exports leave no file behind.
#include "history/csv_export.h"
#include "history/event_log_collector.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace quorel;
using namespace quorel::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;  // 2023-11-14T22:13:20.000Z

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

ExportStatus RunToEnd(SteppedExport& e)
{
    for (int i = 0; i < 1000 && e.step() == ExportStatus::Running; ++i) {
    }
    return e.status();
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StoreOptions o;
        o.nowUtcMs = [] { return kStart + 60'000; };
        store = std::make_unique<Store>((dir.path() + "/h.sqlite").toStdString(), o);
        const std::int64_t s = store->beginSession("Mill", "p", kStart);
        std::vector<Sample> samples(6);
        for (int i = 0; i < 6; ++i) samples[static_cast<std::size_t>(i)].utcMs = kStart + 100 * i;
        samples[1].negative = -1.25;
        samples[1].negativeState = 1;
        samples[1].positive = -0.5;
        samples[1].positiveState = 0;
        samples[1].discharge = 0;
        samples[1].dischargeState = 0;
        samples[1].temperature = 21.4;
        samples[1].humidity = 45;
        samples[1].usbVoltage = 5.02;
        samples[2].negative = -0.07;  // the rest of this one: no reading
        samples[3].positive = 123456.75;
        samples[3].positiveState = 2;
        samples[4].discharge = 3;
        samples[4].dischargeState = 1;
        ASSERT_TRUE(store->append(s, samples));
        // Flashes before the range, between two rows, on a row, after it.
        for (const std::int64_t at : {50, 250, 300, 450}) ASSERT_TRUE(store->addFlash({"Mill", kStart + at, -0.5, "near"}));
    }
    QString file(const char* name) const { return dir.path() + "/" + name; }

    QTemporaryDir dir;
    std::unique_ptr<Store> store;
};

}  // namespace

TEST(CsvCells, TimesNumbersAndTexts)
{
    EXPECT_EQ(CsvTime(kStart + 7), "2023-11-14T22:13:20.007Z");
    EXPECT_EQ(CsvTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(CsvTime(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(CsvNumber(0.1), "0.1");
    EXPECT_EQ(CsvNumber(-12.5), "-12.5");
    EXPECT_EQ(CsvNumber(1e21), "1e+21");
    EXPECT_EQ(CsvNumber(NAN), "");
    EXPECT_EQ(CsvText("plain"), "plain");
    EXPECT_EQ(CsvText("a,b \"c\""), "\"a,b \"\"c\"\"\"");
    EXPECT_EQ(CsvText("line\r\nbreak\t"), "line  break ");
    EXPECT_EQ(CsvText("\xff" "ok"), "\xef\xbf\xbd" "ok");
    EXPECT_EQ(CsvText(std::string(1000, 'x')).size(), Store::kMaxText);
}

TEST_F(ExportTest, KnownRangeGivesExactText)
{
    // [100, 400] ms: the readings at 0 and 500 stay out; two rows a slice.
    CsvRangeExport e(*store, "Mill", kStart + 100, kStart + 400, file("r.csv").toStdString(), 1, 2);
    EXPECT_EQ(RunToEnd(e), ExportStatus::Done);
    EXPECT_EQ(e.rowsWritten(), 4);
    EXPECT_EQ(ReadAll(file("r.csv")).toStdString(),
              "Time (UTC),Negative field (kV/m),Negative field state,Positive field (kV/m),Positive field state,"
              "Discharge,Discharge state,Temperature (°C),Humidity (%),USB voltage (V),Flashes\r\n"
              "2023-11-14T22:13:20.100Z,-1.25,1,-0.5,0,0,0,21.4,45,5.02,0\r\n"
              "2023-11-14T22:13:20.200Z,-0.07,,,,,,,,,0\r\n"
              "2023-11-14T22:13:20.300Z,,,123456.75,2,,,,,,2\r\n"
              "2023-11-14T22:13:20.400Z,,,,,3,1,,,,0\r\n");
}

TEST_F(ExportTest, HeaderFollowsTheLanguage)
{
    const struct {
        int language;
        const char* start;
    } cases[] = {{0, "Zeit (UTC),Negatives Feld (kV/m),"}, {1, "Time (UTC),"}, {2, "Heure (UTC),Champ négatif"}};
    for (const auto& c : cases) {
        const std::string header = ReadingsCsvHeader(c.language);
        EXPECT_EQ(header.rfind(c.start, 0), 0u) << c.language;
        EXPECT_EQ(std::count(header.begin(), header.end(), ','), 9);
    }
}

TEST_F(ExportTest, CancelledOrFailedExportLeavesNoFile)
{
    {
        CsvRangeExport e(*store, "Mill", kStart, kStart + 500, file("new.csv").toStdString(), 1, 1);
        EXPECT_EQ(e.step(), ExportStatus::Running);
        EXPECT_EQ(e.step(), ExportStatus::Running);
        EXPECT_GT(e.progress(), 0.0);
        EXPECT_LT(e.progress(), 1.0);
        e.cancel();
        EXPECT_EQ(e.status(), ExportStatus::Cancelled);
    }
    EXPECT_FALSE(QFile::exists(file("new.csv")));
    {
        // An existing file of that name stays as it was.
        QFile old(file("old.csv"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous");
        old.close();
        CsvRangeExport e(*store, "Mill", kStart, kStart + 500, file("old.csv").toStdString(), 1, 1);
        e.step();
    }  // dropped while running
    EXPECT_EQ(ReadAll(file("old.csv")), "previous");

    const std::string bad = file("missing/dir/x.csv").toStdString();
    CsvRangeExport failed(*store, "Mill", kStart, kStart + 500, bad, 2);
    EXPECT_EQ(RunToEnd(failed), ExportStatus::Failed);
    EXPECT_NE(failed.errorText(2).find(bad), std::string::npos);
    EXPECT_NE(failed.errorText(0), failed.errorText(1));
    TextExport text(bad, "x");
    EXPECT_EQ(RunToEnd(text), ExportStatus::Failed);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(bad)));
}

TEST_F(ExportTest, EventLogAndAlarmLogExactText)
{
    std::vector<EventRecord> records(2);
    records[0] = {17, 1, "01.02.2024 10:00:00", "-1.5", "2,5", "0", "21.0", "45"};
    records[1] = {16, 2, "01.02.2024 09:00:00", "\"q\"", "x\ny", "", "", ""};
    TextExport events(file("events.csv").toStdString(), EventLogCsv(records, 2));
    EXPECT_EQ(RunToEnd(events), ExportStatus::Done);
    EXPECT_EQ(ReadAll(file("events.csv")).toStdString(),
              "Emplacement,Ligne,Horodatage,Champ négatif,Champ positif,Décharge,Température,Humidité\r\n"
              "17,1,01.02.2024 10:00:00,-1.5,\"2,5\",0,21.0,45\r\n"
              "16,2,01.02.2024 09:00:00,\"\"\"q\"\"\",x y,,,\r\n");

    const std::vector<AlarmLogEntry> alarms = {
        {"Mill", "field-high", kStart, kStart + 60'000, 12.5, kStart + 30'000},
        {"Mill", "discharge", kStart + 1, std::nullopt, 3, std::nullopt},
        {"", "siteWarning", kStart + 2, std::nullopt, 2, std::nullopt, "quorel"},
    };
    EXPECT_EQ(AlarmLogCsv(alarms, 0),
              "Gerät,Art,Beginn (UTC),Ende (UTC),Spitzenwert,Quittiert (UTC),Standort\r\n"
              "Mill,field-high,2023-11-14T22:13:20.000Z,2023-11-14T22:14:20.000Z,12.5,2023-11-14T22:13:50.000Z,\r\n"
              "Mill,discharge,2023-11-14T22:13:20.001Z,,3,,\r\n"
              ",siteWarning,2023-11-14T22:13:20.002Z,,2,,quorel\r\n");
}

TEST(EventLogCollector, KeepsTheLastCompleteLogOnly)
{
    EventLogCollector log;
    ReadingsBus bus;
    bus.subscribe(&log);
    bus.eventRecord({1, 1, "stray", "", "", "", "", ""});  // outside a read: ignored
    bus.eventLogStarted();
    bus.eventRecord({5, 1, "a", "", "", "", "", ""});
    bus.eventRecord({4, 2, "b", "", "", "", "", ""});
    bus.eventLogFinished();
    ASSERT_EQ(log.records().size(), 2u);
    bus.eventLogStarted();
    bus.eventRecord({9, 1, "cut", "", "", "", "", ""});
    bus.linkLost({});  // cut short: the previous log stays
    bus.eventLogFinished();
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].timeStamp, "a");
    bus.eventLogStarted();
    for (int i = 0; i < 1500; ++i) bus.eventRecord({i % 240, i + 1, "x", "", "", "", "", ""});
    bus.eventLogFinished();
    EXPECT_EQ(log.records().size(), EventLogCollector::kMaxRecords);
}
