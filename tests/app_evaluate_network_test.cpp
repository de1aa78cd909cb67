// quorel-evaluate --network on a small hand-made library: an hour of quiet
// readings, a network's flashes of two storms (one crossing the target area
// from the west, one passing 15 km north) and the reference flashes. The
// same figures with the readings and for the network alone; a bad network
// line refused with its file and number.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <string>

#include "support/evaluate_process.h"
#include "base/utc_time.h"

namespace {


constexpr std::int64_t T0 = 1'798'761'600'000;  // 2027-01-01T00:00:00Z
constexpr double LAT0 = 48.1, LON0 = 11.5;

void Write(const QString& path, const std::string& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

using Outcome = EvaluateOutcome;

class EvaluateNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // An hour of fair weather at one reading a second: the mill alone
        // warns of nothing.
        std::string readings = "Time (UTC),Negative field (kV/m),Negative field state,Positive field (kV/m),"
                               "Positive field state,Discharge,Discharge state,Temperature (°C),Humidity (%),"
                               "USB voltage (V)\r\n";
        for (int s = 0; s < 3600; ++s) readings += IsoUtc(T0 + s * 1000LL) + ",0.10,0,0.00,0,0,0,,,\r\n";
        Write(dir.filePath("Mill-A.csv"), readings);
        // Storm A from 25 km west at 40 km/h: within 10 km from 22:40 on,
        // its last flash at 29:40. Storm B 15 km north from 35:00, passing.
        // A flash every 20 s, received 2 s after it struck.
        std::string network = "time_utc,latitude,longitude,kind,received_utc\n";
        std::string reference = "time_utc,latitude,longitude,kind\n";
        const auto add = [&](std::int64_t ms, double eastKm, double northKm) {
            constexpr double R = 6'371'000, DEG = 3.14159265358979323846 / 180;
            char place[64];
            std::snprintf(place, sizeof place, "%.6f,%.6f", LAT0 + northKm * 1000 / R / DEG,
                          LON0 + eastKm * 1000 / (R * std::cos(LAT0 * DEG)) / DEG);
            network += IsoUtc(T0 + ms) + "," + place + ",ground," + IsoUtc(T0 + ms + 2000) + "\n";
            reference += IsoUtc(T0 + ms) + "," + place + ",cg\n";
        };
        for (std::int64_t s = 0; s < 1800; s += 20) add(s * 1000, -25 + 40.0 * s / 3600, 0);
        for (std::int64_t s = 2100; s < 3300; s += 20) add(s * 1000, -25 + 40.0 * (s - 2100) / 3600, 15);
        Write(dir.filePath("network.csv"), network);
        Write(dir.filePath("flashes.csv"), reference);
    }

    Outcome Evaluate(QStringList args)
    {
        return RunEvaluate(args, QDir(dir.path()), 120'000);
    }

    QTemporaryDir dir;
};

TEST_F(EvaluateNetwork, TheNetworkWarnsOfTheStormComingAndNotOfThePassingOne)
{
    const QStringList common{"--site", "48.1,11.5", "--lightning", dir.filePath("flashes.csv"), "--network",
                             dir.filePath("network.csv"), "--json"};
    const struct {
        const char* name;
        QStringList inputs;
        const char* row;
    } cases[] = {
        {"with the mill's readings", {dir.filePath("Mill-A.csv")}, "Mill-A"},
        {"the network alone", {}, "network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Evaluate(common + c.inputs);
        ASSERT_EQ(run.code, 0) << run.err;
        const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["configs"]
                                       .toArray()[0]
                                       .toObject();
        const QJsonObject total = config["total"].toObject();
        // One episode (storm A's ground flashes within 10 km from 22:40),
        // warned once: "storm approaching" as soon as its fitted track
        // reached the area within the dwell (at 20 km, 7:30 in), some
        // 15.1 min before its first flash there. Storm B only a watch.
        EXPECT_EQ(total["episodes"].toInt(), 1);
        EXPECT_EQ(total["warned"].toInt(), 1);
        EXPECT_EQ(total["pod"].toDouble(), 1.0);
        EXPECT_EQ(total["warnings"].toInt(), 1);
        EXPECT_EQ(total["far"].toDouble(), 0.0);
        EXPECT_NEAR(total["leadMedianMin"].toDouble(), 15.1, 0.1);
        EXPECT_EQ(total["unsafeClears"].toInt(), 0);
        const QJsonObject watch = config["watch"].toObject();
        EXPECT_EQ(watch["warned"].toInt(), 1);
        // Watched from the first flash within 30 km (2 s in).
        EXPECT_NEAR(watch["leadMedianMin"].toDouble(), 22.6, 0.1);
        EXPECT_EQ(config["instruments"].toArray()[0].toObject()["identity"].toString().toStdString(), c.row);
    }
}

TEST_F(EvaluateNetwork, ABadNetworkLineIsRefusedWithFileAndLine)
{
    const QString bad = dir.filePath("bad-network.csv");
    Write(bad, "time_utc,latitude,longitude,kind,received_utc\n"
               "2027-01-01T00:00:00.000Z,48.1,11.5,ground,2027-01-01T00:00:02.000Z\n"
               "2027-01-01T00:00:20.000Z,48.1,11.5,hail,\n");
    const Outcome run = Evaluate({"--network", bad, dir.filePath("Mill-A.csv")});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("bad-network.csv:3: kind is neither ground nor cloud (hail)"), std::string::npos) << run.err;
    const Outcome early = Evaluate({"--network-latency", "-1", "--network", bad});
    EXPECT_EQ(early.code, 2);
    EXPECT_NE(early.err.find("--network-latency -1: expected a number from 0 to 3600"), std::string::npos) << early.err;
}

}  // namespace
