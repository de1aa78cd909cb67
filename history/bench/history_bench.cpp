// quorel-history-bench: figures of the history feature, on synthetic
// readings at the instrument's pace (15 a second), in a temporary
// directory (or --dir DIR, kept afterwards).
//
//   quorel-history-bench [--days N] [--dir DIR [--reuse]]
//
// Prints: CPU of recording alone, bytes on disk per day, time from choosing
// the 24 h and 7 day ranges to the first paint, a pan step, CPU of the trend
// window following a live 10-minute range, and the draw time of the same
// points with QCustomPlot and with Qt Charts.
#include "history/recorder.h"
#include "history/ui/trend_window.h"

#include <qcustomplot.h>
#include <sqlite3.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quorel;
using namespace quorel::history;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kStepMs = 1000 / 15;  // 66 ms: 15 readings a second

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Reading Synthetic(std::int64_t t, std::int64_t i)
{
    Reading r;
    r.time = {t, t * 1'000'000};
    const double phase = static_cast<double>(t % kDayMs) / 60000.0;
    // The instrument reports the negative field's size.
    r.negativeField = {2.0 + std::sin(phase) * 1.5 + static_cast<double>(i % 7) * 0.01, 1};
    r.positiveField = {3.0 + std::cos(phase * 0.7) * 2.0 + static_cast<double>(i % 5) * 0.01, 1};
    r.discharge = {i % 900 == 0 ? 4.0 : 0.0, 0};
    r.climateRead = i % 20 == 0;
    r.temperature = 21.0 + std::sin(phase / 10.0);
    r.humidity = 48.0 + std::cos(phase / 7.0) * 3.0;
    r.usbVoltage = 5.0;
    return r;
}

std::int64_t FileBytes(const std::string& path)
{
    std::error_code ec;
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        const auto n = std::filesystem::file_size(path + suffix, ec);
        if (!ec) total += static_cast<std::int64_t>(n);
    }
    return total;
}

// Checkpoints the log into the file and lists the bytes of each table.
void TableBytes(const std::string& path, double days)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC", -1, &q,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(q) == SQLITE_ROW) {
            const double bytes = sqlite3_column_double(q, 1);
            std::printf("    %-16s %10.2f MB per day\n", reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                        bytes / days / 1e6);
        }
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
}

void PaintNow(TrendWindow& w)
{
    w.plot()->replot(QCustomPlot::rpImmediateRefresh);
    w.repaint();
}

// Milliseconds to draw five curves of `points` each, QCustomPlot and Qt Charts.
void ComparePlotLibraries(int points)
{
    std::vector<QVector<double>> x(5), y(5);
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < points; ++i) {
            x[c].push_back(1.7e9 + i * 0.066);
            y[c].push_back(std::sin(i * 0.01 + c) * 10 + (i % 97 == 0 ? 5 : 0));
        }
    }
    QCustomPlot p;
    p.resize(1100, 500);
    p.show();
    for (int c = 0; c < 5; ++c) p.addGraph()->setData(x[c], y[c], true);
    p.xAxis->setTicker(QSharedPointer<QCPAxisTickerDateTime>::create());
    p.rescaleAxes();
    p.replot(QCustomPlot::rpImmediateRefresh);
    QElapsedTimer t;
    t.start();
    const int rounds = 10;
    for (int k = 0; k < rounds; ++k) {
        for (int c = 0; c < 5; ++c) p.graph(c)->setData(x[c], y[c], true);
        p.xAxis->moveRange(0.01);
        p.replot(QCustomPlot::rpImmediateRefresh);
        p.repaint();
    }
    const double qcp = static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds;

    auto* chart = new QChart;
    QChartView view(chart);
    view.resize(1100, 500);
    view.show();
    auto* ax = new QDateTimeAxis;
    auto* ay = new QValueAxis;
    chart->addAxis(ax, Qt::AlignBottom);
    chart->addAxis(ay, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    std::vector<QList<QPointF>> data(5);
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < points; ++i) data[c].append(QPointF(x[c][i] * 1000.0, y[c][i]));
        auto* s = new QLineSeries;
        s->replace(data[c]);
        chart->addSeries(s);
        s->attachAxis(ax);
        s->attachAxis(ay);
        series.push_back(s);
    }
    ay->setRange(-11, 16);
    QApplication::processEvents();
    view.repaint();
    t.restart();
    for (int k = 0; k < rounds; ++k) {
        for (int c = 0; c < 5; ++c) series[c]->replace(data[c]);
        ax->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x[0].front() * 1000) + k * 10),
                     QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x[0].back() * 1000) + k * 10));
        QApplication::processEvents();
        view.repaint();
    }
    const double charts = static_cast<double>(t.nsecsElapsed()) / 1e6 / rounds;
    std::printf("  5 curves x %6d points: QCustomPlot %7.1f ms, Qt Charts %7.1f ms per redraw\n", points, qcp, charts);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int days = 7;
    std::string keep;
    bool reuse = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--reuse") reuse = true;
        if (i + 1 >= argc) break;
        if (std::string(argv[i]) == "--days") days = std::clamp(std::atoi(argv[i + 1]), 1, 30);
        if (std::string(argv[i]) == "--dir") keep = argv[i + 1];
    }
    QTemporaryDir temp;
    const std::string dir = keep.empty() ? temp.path().toStdString() : keep;
    const std::string path = dir + "/history.sqlite";
    reuse = reuse && !keep.empty() && std::filesystem::exists(path);
    if (!reuse) {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
    }

    // Whole days, so a kept database is found again by --reuse the same day.
    const std::int64_t end = (std::time(nullptr) / 86400) * kDayMs;
    const std::int64_t start = end - days * kDayMs;
    std::int64_t clock = start;
    StoreOptions options;
    options.nowUtcMs = [&clock] { return clock; };
    double load[3] = {0, 0, 0};
    if (std::ifstream f("/proc/loadavg"); f) f >> load[0] >> load[1] >> load[2];
    std::printf("quorel-history-bench: %d day(s) of history at 15 readings/s, load average %.2f %.2f %.2f\n", days,
                load[0], load[1], load[2]);

    if (!reuse) {
        Store store(path, options);
        if (!store.isOpen()) {
            std::fprintf(stderr, "%s\n", store.errorText(1).c_str());
            return 1;
        }
        // 1. Recording alone: the first day through the recorder, one
        // commit a second as in the program.
        Recorder recorder(store);
        Identity id;
        id.id = "Quorel SN 4711";
        id.port = "bench";
        id.time = {start, start * 1'000'000};
        recorder.onConnected(id);
        std::vector<double> stepMs, passMs;
        stepMs.reserve(static_cast<std::size_t>(kDayMs / kStepMs) + 1);
        passMs.reserve(static_cast<std::size_t>(kDayMs / kStepMs) + 1);
        const double cpu0 = CpuSeconds();
        std::int64_t i = 0;
        for (std::int64_t t = start; t < start + kDayMs; t += kStepMs, ++i) {
            clock = t;
            const Reading r = Synthetic(t, i);
            QElapsedTimer w;
            w.start();
            recorder.onReading(r);
            stepMs.push_back(static_cast<double>(w.nsecsElapsed()) / 1e6);
            w.restart();
            recorder.pass();  // the commit, after the step
            passMs.push_back(static_cast<double>(w.nsecsElapsed()) / 1e6);
        }
        recorder.flush();
        const double cpu = CpuSeconds() - cpu0;
        std::sort(stepMs.begin(), stepMs.end());
        std::sort(passMs.begin(), passMs.end());
        std::printf("\nRecording (%lld readings, %lld commits):\n", static_cast<long long>(i),
                    static_cast<long long>(recorder.commits()));
        std::printf("  CPU %.3f %% of one core at 15 readings/s (%.1f us per reading)\n",
                    cpu / (static_cast<double>(kDayMs) / 1000.0) * 100.0, cpu / static_cast<double>(i) * 1e6);
        for (const auto& [what, ms] : {std::pair<const char*, const std::vector<double>&>{"in the step (onReading)", stepMs},
                                       std::pair<const char*, const std::vector<double>&>{"after it (pass, commits)", passMs}}) {
            const auto slow = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 20.0; });
            std::printf("  %-25s median %.3f ms, 99.9th percentile %.2f ms, longest %.2f ms, %lld over 20 ms\n", what,
                        ms[ms.size() / 2], ms[ms.size() * 999 / 1000], ms.back(), static_cast<long long>(slow));
        }
        std::printf("  bytes on disk after one day: %.1f MB (with the write-ahead log)\n",
                    static_cast<double>(FileBytes(path)) / 1e6);
        TableBytes(path, 1.0);

        // The other days faster: a minute a commit.
        const std::vector<SessionInfo> sessions = store.sessions(id.id, start, end);
        if (sessions.empty()) return 1;
        const std::int64_t session = sessions.back().id;
        std::vector<Sample> batch;
        for (std::int64_t t = start + kDayMs; t < end; t += kStepMs, ++i) {
            batch.push_back(Recorder::ToSample(Synthetic(t, i)));
            if (batch.size() == 900) {
                store.append(session, batch);
                batch.clear();
            }
        }
        store.append(session, batch);
        recorder.onClosed({end, end * 1'000'000});
        clock = end;
        // Pruning: one slice, as the recorder runs it once a minute.
        const std::int64_t saved = clock;
        clock = end + 8 * kDayMs;
        QElapsedTimer w;
        w.start();
        store.pruneSlice(Recorder::kPruneRows);
        std::printf("  retention prune slice (%d rows): %.2f ms\n", Recorder::kPruneRows,
                    static_cast<double>(w.nsecsElapsed()) / 1e6);
        clock = saved;
    }
    if (!reuse) std::printf("\nDisk, %d day(s): %.1f MB in all\n", days, static_cast<double>(FileBytes(path)) / 1e6);
    if (!reuse) TableBytes(path, days);
    if (!reuse) std::printf("  (%.1f MB per day)\n", static_cast<double>(FileBytes(path)) / 1e6 / days);

    // 2. The trend window on that history.
    Store store(path, options);
    clock = end;
    TrendWindow window(&store, 1);
    window.setClock([&clock] { return clock; });
    window.resize(1280, 720);
    window.show();
    QApplication::processEvents();
    std::printf("\nTrend window (1280x720, offscreen, plot %d px wide):\n", window.plot()->axisRect()->width());
    struct Choice {
        const char* name;
        int preset;
    };
    for (const Choice c : {Choice{"24 h", 3}, Choice{"7 days", 4}, Choice{"1 h", 2}, Choice{"10 min", 1}}) {
        window.showPreset(0);  // somewhere else first: nothing cached
        PaintNow(window);
        QElapsedTimer t;
        t.start();
        window.showPreset(c.preset);
        PaintNow(window);
        std::printf("  choose %-7s -> first paint: %6.1f ms (table %d, %zu points drawn)\n", c.name,
                    static_cast<double>(t.nsecsElapsed()) / 1e6, static_cast<int>(window.frame().tier),
                    window.frame().series[0].v.size());
        {
            // The parts: the database query alone, then the drawing alone.
            QElapsedTimer q;
            q.start();
            const RangeResult r = store.range("Quorel SN 4711", window.shownFrom(), window.shownTo(),
                                              window.plot()->axisRect()->width());
            const double queryMs = static_cast<double>(q.nsecsElapsed()) / 1e6;
            q.restart();
            PaintNow(window);
            std::printf("          of which: query %.1f ms (%zu rows), replot and paint %.1f ms\n", queryMs,
                        r.rows.size(), static_cast<double>(q.nsecsElapsed()) / 1e6);
        }
        std::vector<double> pans;
        for (int k = 0; k < 15; ++k) {
            QElapsedTimer p;
            p.start();
            window.pan(-0.1);
            PaintNow(window);
            pans.push_back(static_cast<double>(p.nsecsElapsed()) / 1e6);
        }
        std::printf("          pan step (1/10 of the span back): median %5.1f ms, longest %5.1f ms\n", Median(pans),
                    *std::max_element(pans.begin(), pans.end()));
    }

    // 3. The window following a live 10-minute range.
    {
        ReadingsBus bus;
        bus.subscribe(window.sink());
        Identity id;
        id.id = "Quorel SN 4711";
        id.time = {end, end * 1'000'000};
        bus.connected(id);
        window.showPreset(1);
        std::int64_t t = end;
        std::int64_t i = 0;
        for (; i < 15 * 60 * 15; ++i, t += kStepMs) bus.reading(Synthetic(t, i));  // fill the live buffer
        QApplication::processEvents();
        const int readings = 15 * 60;
        const double cpu0 = CpuSeconds();
        for (int k = 0; k < readings; ++k, ++i, t += kStepMs) {
            bus.reading(Synthetic(t, i));
            QApplication::processEvents();  // the queued redraw and its paint
        }
        const double cpu = CpuSeconds() - cpu0;
        std::printf("\nLive 10-min range, a redraw per reading: %.2f ms CPU per reading, %.1f %% of one core at 15/s\n",
                    cpu / readings * 1e3, cpu / (readings / 15.0) * 100.0);
    }

    std::printf("\nPlot libraries, 1100x500 offscreen:\n");
    ComparePlotLibraries(2 * 1100);  // what decimation leaves
    ComparePlotLibraries(9000);      // a 10-min range undecimated
    return 0;
}
