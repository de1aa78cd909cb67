// The trend window on synthetic readings: the live end follows the readings,
// panning pauses and "Live" returns, gaps stay gaps, the text summary for
// screen readers, set-point lines, exports; the alarm log table.
#include "history/ui/alarm_log_window.h"
#include "history/ui/export_runner.h"
#include "history/recorder.h"
#include "history/ui/retention_dialog.h"
#include "history/retention_settings.h"
#include "history/ui/trend_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <cmath>

using namespace quorel;
using namespace quorel::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "history_window_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) app = new QApplication(argc, argv);
    }

    void SetUp() override
    {
        StoreOptions o;
        o.nowUtcMs = [this] { return now; };
        store = std::make_unique<Store>((dir.path() + "/h.sqlite").toStdString(), o);
        recorder = std::make_unique<Recorder>(*store);
        window = std::make_unique<TrendWindow>(store.get(), 1);
        window->setClock([this] { return now; });
        bus.subscribe(recorder.get());
        bus.subscribe(window->sink());
        window->resize(1100, 640);
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        recorder.reset();
    }

    // `seconds` of readings at 15 a second from `startMs`, as one session;
    // the negative field is a slow wave with a spike, climate every 20th.
    void Feed(std::int64_t startMs, int seconds, bool close = true)
    {
        Identity id;
        id.id = "Quorel SN 4711";
        id.port = "Quorel simulator";
        id.time = {startMs, startMs * 1'000'000};
        bus.connected(id);
        const int n = seconds * 15;
        for (int i = 0; i < n; ++i) {
            const std::int64_t t = startMs + i * 1000LL / 15;
            Reading r;
            r.time = {t, t * 1'000'000};
            const double phase = static_cast<double>(t - kStart) / 60000.0;
            r.negativeField = {-2.0 - std::sin(phase) * 1.5 - (i == n / 2 ? 6.0 : 0.0), 1};
            r.positiveField = {3.0 + std::cos(phase * 0.7) * 2.0, 1};
            r.discharge = {i % 600 == 0 ? 4.0 : 0.0, 0};
            r.climateRead = i % 20 == 0;
            r.temperature = 21.0 + std::sin(phase / 10.0);
            r.humidity = 48.0 + std::cos(phase / 7.0) * 3.0;
            r.usbVoltage = 5.0;
            bus.reading(r);
            now = t;
        }
        if (close) bus.closed({now, now * 1'000'000});
    }

    void WaitForExport()
    {
        for (int i = 0; i < 2000 && window->runningExport() != nullptr; ++i) QApplication::processEvents();
        QApplication::processEvents();
    }

    static QApplication* app;
    QTemporaryDir dir;
    std::int64_t now = kStart;
    std::unique_ptr<Store> store;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<TrendWindow> window;
    ReadingsBus bus;
};

QApplication* WindowTest::app = nullptr;

int NaNs(const QCPGraph* g)
{
    int n = 0;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) n += std::isnan(it->value) ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(WindowTest, LiveEndFollowsReadingsPanPausesLiveReturns)
{
    Feed(kStart, 120, false);
    QApplication::processEvents();  // the queued redraw
    EXPECT_TRUE(window->isLive());
    EXPECT_EQ(window->shownTo(), now);
    EXPECT_EQ(window->shownTo() - window->shownFrom(), 600'000);  // 10 min preset

    window->plot()->setFocus();
    QTest::keyClick(window->plot(), Qt::Key_Left);
    EXPECT_FALSE(window->isLive());
    EXPECT_EQ(window->shownTo(), now - 60'000);
    const std::int64_t pausedTo = window->shownTo();
    Feed(now + 100, 5, false);  // new readings do not move a paused view
    QApplication::processEvents();
    EXPECT_EQ(window->shownTo(), pausedTo);

    QTest::keyClick(window->plot(), Qt::Key_End);
    EXPECT_TRUE(window->isLive());
    EXPECT_EQ(window->shownTo(), now);
    QTest::keyClick(window->plot(), Qt::Key_Plus);  // zoom at the live end stays live
    EXPECT_TRUE(window->isLive());
    EXPECT_EQ(window->shownTo() - window->shownFrom(), 300'000);

    // A mouse drag moves the axis: paused there.
    window->plot()->xAxis->moveRange(-30.0);
    EXPECT_FALSE(window->isLive());
    EXPECT_EQ(window->shownTo(), now - 30'000);
}

TEST_F(WindowTest, GapsStayGapsAcrossSessionsAndHistory)
{
    Feed(kStart, 60);
    Feed(kStart + 120'000, 60);  // reconnected after a minute
    window->showRange(kStart - 10'000, kStart + 190'000);
    const int channelGaps = NaNs(window->plot()->graph(kCurveNegative));
    EXPECT_EQ(channelGaps, 1);
    EXPECT_EQ(NaNs(window->plot()->graph(kCurveTemperature)), 1);
    // Inside the gap the cursor finds no value.
    window->setCursorTime(kStart + 90'000);
    EXPECT_NE(window->cursorText().indexOf("Negative field —"), -1) << window->cursorText().toStdString();
    window->setCursorTime(kStart + 30'000);
    EXPECT_EQ(window->cursorText().indexOf("Negative field —"), -1) << window->cursorText().toStdString();
}

TEST_F(WindowTest, SummaryGivesCurrentLowestHighestInTheChosenLanguage)
{
    Feed(kStart, 60);
    window->showRange(kStart, kStart + 60'000);
    const TrendFrame& f = window->frame();
    ASSERT_TRUE(f.stats[kCurveNegative].min.has_value());
    EXPECT_LT(*f.stats[kCurveNegative].min, -7.0);  // the spike survived
    const QString text = window->summaryText();
    EXPECT_TRUE(text.startsWith("Negative field: now ")) << text.toStdString();
    EXPECT_NE(text.indexOf("Discharge: now 0.00, lowest 0.00, highest 4.00"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("Humidity: now"), -1);

    window->setClimateVisible(false);
    EXPECT_EQ(window->summaryText().indexOf("Humidity"), -1);
    EXPECT_FALSE(window->plot()->graph(kCurveHumidity)->visible());
    EXPECT_FALSE(window->plot()->yAxis2->visible());

    window->retranslate(0);
    EXPECT_TRUE(window->summaryText().startsWith("Negatives Feld: aktuell ")) << window->summaryText().toStdString();
    EXPECT_NE(window->summaryText().indexOf("Entladung: aktuell 0,00, Minimum 0,00, Maximum 4,00"), -1);
    EXPECT_EQ(window->windowTitle(), "Verlauf");
    window->retranslate(2);
    EXPECT_TRUE(window->summaryText().startsWith("Champ négatif : actuel ")) << window->summaryText().toStdString();
}

// The flashes found in the field are marked at the top of the field axis at
// their times and counted in the summary; those outside the range are not.
TEST_F(WindowTest, FlashesAreMarkedAtTheirTimes)
{
    Feed(kStart, 60);
    for (const std::int64_t at : {kStart + 10'000, kStart + 40'000, kStart + 90'000})
        ASSERT_TRUE(store->addFlash({"Quorel SN 4711", at, -1.5, "near"}));
    window->showRange(kStart, kStart + 60'000);
    const QCPGraph* marks = window->plot()->graph(kCurveCount);
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(marks->data()->size(), 2);
    EXPECT_DOUBLE_EQ(marks->data()->at(0)->key, (kStart + 10'000) / 1000.0);
    EXPECT_GT(marks->data()->at(1)->value, window->plot()->yAxis->range().center());
    EXPECT_NE(window->summaryText().indexOf("2 flashes in the range"), -1) << window->summaryText().toStdString();
    window->retranslate(2);
    EXPECT_NE(window->summaryText().indexOf("2 éclairs dans la plage"), -1);
}

// The network's flashes: marked below the mill's, one shape per distance
// class (limits inclusive), the classes named with their distances, counted
// with the nearest in the summary; they show without any instrument too.
TEST_F(WindowTest, NetworkFlashesAreMarkedByDistance)
{
    TrendWindow bare(store.get(), 1);  // before any reading: no instrument
    bare.setClock([this] { return now; });
    Feed(kStart, 60);
    ASSERT_TRUE(store->addFlash({"Quorel SN 4711", kStart + 10'000, -1.5, "near"}));
    ASSERT_TRUE(store->addNetworkFlashes({{kStart + 5'000, kStart + 6'000, 48.1, 11.5, "ground", 12.0},
                                          {kStart + 15'000, kStart + 16'000, 48.1, 11.5, "cloud", 4.24},
                                          {kStart + 20'000, kStart + 21'000, 48.1, 11.5, "ground", 30.0},
                                          {kStart + 25'000, kStart + 26'000, 48.1, 11.5, "ground", 55.5},
                                          {kStart + 30'000, kStart + 31'000, 48.1, 11.5, "unknown", std::nullopt},
                                          {kStart + 90'000, kStart + 91'000, 48.1, 11.5, "ground", 1.0}}));
    window->showRange(kStart, kStart + 60'000);
    const auto marks = [this](NetworkClass c) { return window->plot()->graph(kCurveCount + 1 + c); };
    struct Expected {
        NetworkClass c;
        std::vector<std::int64_t> at;
        const char* legend;
        QCPScatterStyle::ScatterShape shape;
    };
    const Expected expected[] = {
        {kNetworkNear, {kStart + 15'000}, "Network, within 10 km", QCPScatterStyle::ssDiamond},
        {kNetworkWatch, {kStart + 5'000, kStart + 20'000}, "Network, 10–30 km", QCPScatterStyle::ssSquare},
        {kNetworkBeyond, {kStart + 25'000}, "Network, beyond 30 km", QCPScatterStyle::ssCircle},
        {kNetworkUnplaced, {kStart + 30'000}, "Network, distance unknown", QCPScatterStyle::ssCross}};
    const QCPGraph* mill = window->plot()->graph(kCurveCount);
    for (const Expected& e : expected) {
        const QCPGraph* g = marks(e.c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->name(), QString::fromUtf8(e.legend));
        EXPECT_EQ(g->scatterStyle().shape(), e.shape);
        EXPECT_NE(g->scatterStyle().shape(), mill->scatterStyle().shape());
        ASSERT_EQ(g->data()->size(), static_cast<int>(e.at.size())) << e.legend;
        for (std::size_t i = 0; i < e.at.size(); ++i)
            EXPECT_DOUBLE_EQ(g->data()->at(static_cast<int>(i))->key, e.at[i] / 1000.0);
        EXPECT_LT(g->data()->at(0)->value, mill->data()->at(0)->value) << "a row below the mill's flashes";
        EXPECT_GT(g->data()->at(0)->value, window->plot()->yAxis->range().center());
    }
    EXPECT_NE(window->summaryText().indexOf("; 1 flashes in the range; 5 network flashes in the range, nearest 4.2 km."),
              -1)
        << window->summaryText().toStdString();

    // The warning's own distances: the classes follow them.
    window->setNetworkClasses({5, 20});
    EXPECT_EQ(marks(kNetworkNear)->name(), "Network, within 5 km");
    EXPECT_EQ(marks(kNetworkNear)->data()->size(), 1);
    EXPECT_EQ(marks(kNetworkWatch)->data()->size(), 1);
    EXPECT_EQ(marks(kNetworkBeyond)->data()->size(), 2);
    EXPECT_EQ(marks(kNetworkBeyond)->name(), "Network, beyond 20 km");

    window->retranslate(0);
    EXPECT_NE(window->summaryText().indexOf("; 5 Blitze des Messnetzes im Bereich, nächster in 4,2 km."), -1)
        << window->summaryText().toStdString();
    EXPECT_EQ(marks(kNetworkWatch)->name(), "Messnetz, 5–20 km");
    window->retranslate(2);
    EXPECT_NE(window->summaryText().indexOf("; 5 éclairs du réseau dans la plage, le plus proche à 4,2 km."), -1)
        << window->summaryText().toStdString();

    bare.showRange(kStart, kStart + 60'000);
    EXPECT_EQ(bare.frame().networkFlashes.size(), 5u);
    EXPECT_EQ(bare.plot()->graph(kCurveCount + 1 + kNetworkNear)->data()->size(), 1);

    // More than are marked: every one counted all the same.
    std::vector<NetworkFlashEntry> many;
    for (int i = 0; i < kMaxFlashMarks; ++i)
        many.push_back({kStart + 40'000 + i, kStart + 41'000, 48.0, 11.0, "ground", 40.0 + i % 7});
    ASSERT_TRUE(store->addNetworkFlashes(many));
    window->retranslate(1);
    window->showRange(kStart, kStart + 60'000);
    EXPECT_EQ(window->frame().networkFlashes.size(), static_cast<std::size_t>(kMaxFlashMarks));
    EXPECT_NE(window->summaryText().indexOf("; 2005 network flashes in the range, nearest 4.2 km."), -1)
        << window->summaryText().toStdString();
}

TEST_F(WindowTest, SetpointLinesWidenTheFieldAxis)
{
    Feed(kStart, 30);
    window->showRange(kStart, kStart + 30'000);
    EXPECT_LT(window->plot()->yAxis->range().upper, 20.0);
    const int before = window->plot()->itemCount();
    window->setSetpointLines({{25.0, "Alarm 25 kV/m"}, {-12.0, "Alarm -12 kV/m"}});
    EXPECT_EQ(window->plot()->itemCount(), before + 4);  // a line and a label each
    EXPECT_GT(window->plot()->yAxis->range().upper, 25.0);
    EXPECT_LT(window->plot()->yAxis->range().lower, -12.0);
    window->setSetpointLines({});
    EXPECT_EQ(window->plot()->itemCount(), before);
}

TEST_F(WindowTest, ExportsCsvOfTheShownRangeAndPng)
{
    Feed(kStart, 20);
    window->showRange(kStart + 5000, kStart + 6000);
    const QString csv = dir.path() + "/shown.csv";
    window->exportCsv(csv);
    WaitForExport();
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines.size(), 1 + 16 + 1);  // header, 16 readings in that second, empty after the last CRLF
    EXPECT_TRUE(lines[1].startsWith("2023-11-14T22:13:25.000Z,"));
    EXPECT_EQ(window->statusText(), "Saved: " + csv);

    const QString png = dir.path() + "/plot.png";
    window->exportPng(png);
    QImage image(png);
    EXPECT_EQ(image.size(), window->plot()->size());

    window->exportPng(dir.path() + "/missing/plot.png");
    EXPECT_TRUE(window->statusText().startsWith("Cannot write the file")) << window->statusText().toStdString();
}

// Without a path the export asks with a file chooser that has no loop of its
// own: the call returns at once, and the file is written once one is chosen.
TEST_F(WindowTest, ExportAsksWithoutHoldingUpTheProgram)
{
    Feed(kStart, 20);
    window->showRange(kStart + 5000, kStart + 6000);
    window->exportCsv();  // returns while the chooser is open
    auto* chooser = window->findChild<QFileDialog*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
    const QString csv = dir.path() + "/chosen.csv";
    chooser->selectFile(csv);
    static_cast<QDialog*>(chooser)->accept();  // as the Save button does
    WaitForExport();
    EXPECT_TRUE(QFile::exists(csv));
    EXPECT_EQ(window->statusText(), "Saved: " + csv);

    // Cancel writes nothing.
    window->exportPng();
    QApplication::processEvents();
    chooser = nullptr;
    for (auto* candidate : window->findChildren<QFileDialog*>())
        if (candidate->isVisible()) chooser = candidate;
    ASSERT_NE(chooser, nullptr);
    chooser->reject();
    QApplication::processEvents();
    EXPECT_EQ(window->statusText(), "Saved: " + csv);
}

TEST_F(WindowTest, CancelledExportLeavesNoFile)
{
    Feed(kStart, 20);
    window->showRange(kStart, kStart + 20'000);
    const QString csv = dir.path() + "/cancelled.csv";
    window->exportCsv(csv);
    ASSERT_NE(window->runningExport(), nullptr);
    window->runningExport()->cancel();
    WaitForExport();
    EXPECT_FALSE(QFile::exists(csv));
    EXPECT_EQ(window->statusText(), "Export cancelled; no file was created.");
}

// A picture for the eye (not compared): two sessions with a gap, climate,
// a set-point line, the cursor; written beside the test programs.
TEST_F(WindowTest, Screenshot)
{
    Feed(kStart, 240);
    Feed(kStart + 300'000, 300, false);
    window->setSetpointLines({{-7.0, "Alarm −7 kV/m"}});
    window->showPreset(1);
    window->setCursorTime(kStart + 200'000);
    QApplication::processEvents();
    window->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const QImage shot = window->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QString out = qEnvironmentVariable("QUOREL_BUILD_DIR", ".") + "/tests/history-trend-window.png";
    EXPECT_TRUE(shot.save(out));
}

TEST_F(WindowTest, AlarmLogTableListsAndExports)
{
    AlarmLogWindow log(1);
    log.setEntries({{"Mill", "field-high", kStart, kStart + 60'000, 12.5, kStart + 30'000},
                    {"Mill", "discharge", kStart + 1, std::nullopt, 3, std::nullopt}});
    auto* model = static_cast<QStandardItemModel*>(log.table()->model());
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->item(0, 1)->text(), "field-high");
    EXPECT_EQ(model->item(1, 3)->text(), "ongoing");
    EXPECT_EQ(model->item(0, 4)->text(), "12.50");
    log.retranslate(2);
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), "Valeur de crête");
    EXPECT_EQ(model->item(1, 3)->text(), "en cours");
    EXPECT_EQ(model->item(0, 4)->text(), "12,50");
    const QString csv = dir.path() + "/alarms.csv";
    ASSERT_TRUE(log.exportCsv(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("Appareil,Type,Début (UTC)"));
    EXPECT_FALSE(log.exportCsv(dir.path() + "/no/such/dir.csv"));
    EXPECT_TRUE(log.statusText().startsWith("Impossible d'écrire"));
}

// The operator's retention: every reading is never kept longer than the
// summaries, and what the dialog gives is what the settings read back.
TEST_F(WindowTest, RetentionDialogKeepsEveryReadingNoLongerThanTheSummaries)
{
    RetentionDialog dialog(365, 7, 1);
    auto* keep = dialog.findChild<QSpinBox*>(QStringLiteral("HISTORY_KEEP_DAYS"));
    auto* full = dialog.findChild<QSpinBox*>(QStringLiteral("HISTORY_FULL_RATE_DAYS"));
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(keep->value(), 365);
    EXPECT_EQ(full->value(), 7);
    EXPECT_EQ(keep->accessibleName().toStdString(), "Keep the summaries for (days)");
    keep->setValue(3);
    EXPECT_EQ(full->value(), 3);
    EXPECT_EQ(dialog.fullRateDays(), 3);
    QTest::keyClick(full, Qt::Key_Up);  // no further than what is kept
    EXPECT_EQ(dialog.fullRateDays(), 3);
    full->setValue(2);

    QSettings settings(dir.filePath(QStringLiteral("q.conf")), QSettings::IniFormat);
    SaveRetentionSettings(settings, dialog.keepDays(), dialog.fullRateDays());
    const RetentionSettings loaded = LoadRetentionSettings(settings);
    EXPECT_EQ(loaded.keepDays, 3);
    EXPECT_EQ(loaded.fullRateDays, 2);
    EXPECT_TRUE(loaded.problems.empty());

    // A stored value out of range is shown within it.
    RetentionDialog german(99999, 0, 0);
    EXPECT_EQ(german.keepDays(), kMaxKeepDays);
    EXPECT_EQ(german.fullRateDays(), 1);
    EXPECT_EQ(german.windowTitle().toStdString(), "Quorel — Aufzeichnung");
}
