// quorel-history-network-bench: figures of the lightning network's flashes
// in the history, in a temporary directory.
//
//   quorel-history-network-bench [--rate FLASHES_PER_SECOND] [--minutes N]
//
// Prints: CPU per second of a storm's flashes recorded through the
// recorder (one commit a second), bytes on disk per flash, and the time the
// trend window takes to show a range with the most marks it draws.
#include "history/network_recorder.h"
#include "history/ui/trend_window.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

using namespace quorel;
using namespace quorel::history;

namespace {

double CpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    int rate = 20, minutes = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0) rate = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[i + 1]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/history.sqlite").toStdString();
    const std::int64_t start = 1'700'000'000'000;
    StoreOptions options;
    options.nowUtcMs = [start] { return start; };
    Store store(path, options);
    const std::int64_t seconds = 60LL * minutes;
    {
        NetworkRecorder recorder(store, [](double lat, double lon) -> std::optional<double> {
            return std::abs(lat - 48.1) * 111 + std::abs(lon - 11.5) * 74;
        });
        const double before = CpuMs();
        std::int64_t n = 0;
        for (std::int64_t s = 0; s < seconds; ++s) {
            for (int k = 0; k < rate; ++k, ++n) {
                NetworkFlash f;
                f.timeUtcNs = (start + s * 1000 + k * 1000 / rate) * 1'000'000;
                f.receivedUtcNs = f.timeUtcNs + 3'000'000'000;
                f.latitude = 47.8 + static_cast<double>(n % 601) * 0.001;
                f.longitude = 11.2 + static_cast<double>(n % 797) * 0.001;
                f.kind = n % 3 == 0 ? NetworkFlashKind::Ground : NetworkFlashKind::Cloud;
                recorder.onNetworkFlash(f);
            }
            recorder.pass((s + 1) * 1'000'000'000);
        }
        recorder.flush();
        const double cpu = CpuMs() - before;
        std::printf("recording %d flashes/s for %d min: %lld flashes in %lld commits, %.3f ms CPU per second of flashes\n",
                    rate, minutes, static_cast<long long>(recorder.committedFlashes()),
                    static_cast<long long>(recorder.commits()), cpu / static_cast<double>(seconds));
    }
    std::error_code ec;
    std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    bytes += std::filesystem::file_size(path + "-wal", ec) * (ec ? 0 : 1);
    std::printf("database with them: %.1f bytes per flash (file and log)\n",
                static_cast<double>(bytes) / static_cast<double>(seconds * rate));

    TrendWindow window(&store, 1);
    window.setClock([start] { return start; });
    window.resize(1100, 640);
    window.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    window.showRange(start, start + seconds * 1000);
    window.plot()->replot(QCustomPlot::rpImmediateRefresh);
    std::printf("trend over the %d min: %zu network marks shown (at most %d) in %.1f ms\n", minutes,
                window.frame().networkFlashes.size(), kMaxFlashMarks, static_cast<double>(t.nsecsElapsed()) / 1e6);
    return 0;
}
