// View → Evaluate the warning…: the recorded history replayed from a timer
// and scored in an accessible table; Cancel leaves no result.
// QUOREL_EVALUATE_SCREENSHOT=FILE.png saves the window with its result
// (run under Xvfb to look at it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cmath>

#include "app/desktop/evaluate_window.h"
#include "base/utc_time.h"
#include "history/recorder.h"
#include "history/store.h"

using namespace quorel;

namespace {

constexpr std::int64_t T0 = 1'798'761'600'000;  // 2027-01-01T00:00:00Z

class EvaluateWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "app_evaluate_window_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) app = new QApplication(argc, argv);
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath("history.sqlite").toStdString();
        // An hour at 15 readings a second: the negative field at -1.5 kV/m
        // from 10 to 20 min, otherwise calm.
        history::Store store(db);
        history::Recorder recorder(store);
        recorder.onConnected(Identity{{T0, 0}, "Quorel SN 007", "ttyUSB0"});
        for (std::int64_t ms = 0; ms < 3'600'000; ms += 67) {
            Reading r;
            r.time = {T0 + ms, ms * 1'000'000};
            r.negativeField.value = ms >= 600'000 && ms < 1'200'000 ? 1.5 : 0.3;
            r.positiveField.value = 0.1;
            r.discharge.value = 0;
            recorder.onReading(r);
            recorder.pass();
        }
        recorder.onClosed({T0 + 3'600'000, 3'600'000'000'000});
        lightning = dir.filePath("flashes.csv");
        QFile f(lightning);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time_utc,latitude,longitude,kind\n2027-01-01T00:15:00Z,48.1,11.5,cg\n");
    }

    // Runs the timer's steps until the evaluation ends (a bounded number).
    static void Finish(EvaluateWindow& w)
    {
        for (int i = 0; i < 10'000 && w.running(); ++i) QApplication::processEvents();
    }

    static inline QApplication* app = nullptr;
    QTemporaryDir dir;
    std::string db;
    QString lightning;
};

TEST_F(EvaluateWindowTest, ScoresTheHistoryForTheSettingsAndTheFixedRule)
{
    EvaluateWindow w(db);
    alarms::AlarmConfig current;  // the program's alarm at 2 kV/m: never reached
    current.negativeField.enabled = true;
    w.setCurrentConfig(current);
    w.setLightningFile(lightning);
    w.show();
    ASSERT_TRUE(w.start());
    EXPECT_TRUE(w.running());
    Finish(w);
    ASSERT_FALSE(w.running());
    EXPECT_EQ(w.progress()->value(), 1000);
    QTableWidget* table = w.table();
    EXPECT_FALSE(table->accessibleName().isEmpty());
    // Rule, instrument, episodes, warned, POD, warnings, FAR, lead median ...
    ASSERT_EQ(table->rowCount(), 4);
    const auto cell = [&](int row, int column) { return table->item(row, column)->text().toStdString(); };
    EXPECT_EQ(cell(0, 1), "Quorel SN 007");
    EXPECT_EQ(cell(1, 1), "Total");
    EXPECT_EQ(cell(1, 2), "1");    // one episode
    EXPECT_EQ(cell(1, 3), "0");    // missed by the current settings
    EXPECT_EQ(cell(1, 5), "0");    // which never warned
    EXPECT_EQ(cell(3, 3), "1");    // the fixed rule warned
    EXPECT_EQ(cell(3, 4), "100.0");
    EXPECT_EQ(cell(3, 7), "5.0");  // from 10:00 to the flash at 15:00
    EXPECT_EQ(cell(3, 9), "20.0"); // on until 35:00: 15 min after 20:00

    if (const QByteArray shot = qgetenv("QUOREL_EVALUATE_SCREENSHOT"); !shot.isEmpty()) {
        EXPECT_TRUE(w.grab().save(QString::fromLocal8Bit(shot)));
    }

    // Without a lightning file it says so and scores nothing.
    w.setLightningFile(QString());
    ASSERT_TRUE(w.start());
    Finish(w);
    EXPECT_NE(w.status()->text().indexOf("No reference lightning"), -1);
    EXPECT_EQ(table->item(1, 2)->text(), "-");
}

TEST_F(EvaluateWindowTest, CancelKeepsNothing)
{
    EvaluateWindow w(db);
    w.setLightningFile(lightning);
    ASSERT_TRUE(w.start());
    QApplication::processEvents();  // one step of the replay
    ASSERT_TRUE(w.running());
    w.cancel();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.table()->rowCount(), 0);
    EXPECT_EQ(w.progress()->value(), 0);
    for (int i = 0; i < 100; ++i) QApplication::processEvents();
    EXPECT_EQ(w.table()->rowCount(), 0);

    // A refused lightning file: nothing starts, the message names file and line.
    QFile bad(dir.filePath("bad.csv"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("time_utc,latitude,longitude,kind\nyesterday,48.1,11.5,cg\n");
    bad.close();
    w.setLightningFile(bad.fileName());
    EXPECT_FALSE(w.start());
    EXPECT_FALSE(w.running());
    EXPECT_NE(w.status()->text().indexOf("bad.csv:2"), -1);

    // So is a refused network file (its row beside the lightning file's).
    QFile badNetwork(dir.filePath("bad-network.csv"));
    ASSERT_TRUE(badNetwork.open(QIODevice::WriteOnly));
    badNetwork.write("time_utc,latitude,longitude,kind,received_utc\n2027-01-01T00:00:00Z,48.1,11.5,hail,\n");
    badNetwork.close();
    w.setLightningFile(lightning);
    w.setNetworkFile(badNetwork.fileName());
    EXPECT_FALSE(w.start());
    EXPECT_FALSE(w.running());
    EXPECT_NE(w.status()->text().indexOf("bad-network.csv:2: kind is neither ground nor cloud"), -1)
        << w.status()->text().toStdString();
}

}  // namespace
