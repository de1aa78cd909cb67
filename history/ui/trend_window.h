// The trend window: negative field, positive field and discharge against
// time, temperature and humidity on a second axis that can be hidden.
//
// Ranges 1 min .. 7 days follow the live end, which moves with every
// reading; panning or zooming (mouse or keyboard) pauses there, "Live"
// returns. Any span of the history can be chosen with the date-time
// pickers. A cursor shows time and values under the pointer; a text line
// gives each curve's current, lowest and highest value over the shown range
// for screen readers. The flashes found in the field are marked at the top,
// the lightning network's below them, shaped by their distance class
// (history/ui/network_marks.h), and both are counted in that line.
//
// Drawn with QCustomPlot: with the same decimated points it drew 3 to 8
// times faster than Qt Charts here (quorel-history-bench prints both).
#pragma once

#include "history/csv_export.h"
#include "history/store.h"
#include "history/trend_data.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QCustomPlot;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QTimer;

namespace quorel::history {

class ExportRunner;
class NetworkMarks;

// A horizontal line across the field axis (kV/m), e.g. an alarm threshold.
struct SetpointLine {
    double value = 0;
    std::string label;  // shown beside the line, in the operator's language
};

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Spans of the range buttons.
    static constexpr std::int64_t kPresetSpansMs[] = {60'000, 600'000, 3'600'000, 86'400'000, 7 * 86'400'000LL};

    // `store` may be null (live only). The window reads live values from its
    // own buffer: subscribe sink() to the readings.
    TrendWindow(Store* store, int lang, QWidget* parent = nullptr);
    ~TrendWindow() override;

    ReadingsSink* sink() { return &live_; }
    void retranslate(int lang);
    void setSetpointLines(const std::vector<SetpointLine>& lines);
    // The distances that class the network's flashes (the warning's radius
    // and watch distance); 10 and 30 km until set.
    void setNetworkClasses(const NetworkClasses& classes);
    // The wall clock used while no instrument delivers (tests, benchmark).
    void setClock(std::function<std::int64_t()> nowUtcMs);

    // Follows the live end with one of kPresetSpansMs (index 0..4).
    void showPreset(int index);
    // A fixed range of the history; pauses the live end.
    void showRange(std::int64_t fromMs, std::int64_t toMs);
    void goLive();
    // Moves the shown range by `fraction` of its span (negative: back).
    void pan(double fraction);
    // Shrinks (factor < 1) or widens the span around its middle.
    void zoom(double factor);
    void setClimateVisible(bool visible);
    // Shows `identity`'s history; the connected instrument is followed again
    // when it changes.
    void setInstrument(const std::string& identity);

    // Draws now (also what a queued redraw does).
    void redraw();
    bool isLive() const { return live_mode_; }
    std::int64_t shownFrom() const { return from_; }
    std::int64_t shownTo() const { return to_; }
    const TrendFrame& frame() const { return frame_; }
    QString summaryText() const;
    QString cursorText() const;
    // The values under the pointer at `utcMs` (as a mouse move would).
    void setCursorTime(std::int64_t utcMs);

    // Exports the shown range; with an empty path a file dialog asks.
    void exportCsv(const QString& path = {});
    void exportPng(const QString& path = {});
    // The last export's outcome, as shown in the window.
    QString statusText() const;
    ExportRunner* runningExport() const { return runner_.get(); }
    QCustomPlot* plot() const { return plot_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void scheduleRedraw();
    void userMovedRange();
    void updateTexts();
    void fillInstruments();
    std::int64_t now() const;
    std::int64_t liveEnd() const;

    Store* store_;
    int language_;
    LiveBuffer live_;
    TrendSource source_;
    std::function<std::int64_t()> clock_;
    std::string instrument_;
    bool followConnected_ = true;
    bool live_mode_ = true;
    bool climate_ = true;
    int preset_ = 1;
    std::int64_t span_ = 600'000;
    std::int64_t from_ = 0, to_ = 0;
    std::int64_t cursorMs_ = -1;
    bool updating_ = false;
    QElapsedTimer textsUpdated_;  // live: texts and pickers at most once a second
    TrendFrame frame_;
    std::vector<SetpointLine> setpoints_;
    std::vector<QCPItemStraightLine*> setpointLines_;
    std::vector<QCPItemText*> setpointLabels_;
    std::unique_ptr<ExportRunner> runner_;
    QString status_;
    int statusKind_ = 0;  // 0 none, 1 done, 2 failed, 3 cancelled
    QString statusPath_;
    QString statusError_;

    QTimer* redrawTimer_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QCPGraph* graphs_[kCurveCount] = {};
    QCPGraph* flashGraph_ = nullptr;
    std::unique_ptr<NetworkMarks> networkMarks_;
    QCPItemStraightLine* cursorLine_ = nullptr;
    QComboBox* instrumentBox_ = nullptr;
    QLabel* instrumentLabel_ = nullptr;
    QPushButton* presetButtons_[5] = {};
    QPushButton* liveButton_ = nullptr;
    QLabel* modeLabel_ = nullptr;
    QLabel* fromLabel_ = nullptr;
    QLabel* toLabel_ = nullptr;
    QDateTimeEdit* fromEdit_ = nullptr;
    QDateTimeEdit* toEdit_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QCheckBox* climateBox_ = nullptr;
    QPushButton* csvButton_ = nullptr;
    QPushButton* pngButton_ = nullptr;
    QLabel* cursorLabel_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
};

}  // namespace quorel::history
