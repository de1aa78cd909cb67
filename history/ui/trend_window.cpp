#include "history/ui/trend_window.h"

#include "history/ui/export_runner.h"
#include "history/ui/network_marks.h"
#include "history/ui/trend_texts.h"
#include "history/ui/ui_texts.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorel::history {

using namespace trend;

namespace {

const QColor kColours[kCurveCount] = {QColor(0x1f, 0x4e, 0xb4), QColor(0xc0, 0x39, 0x2b), QColor(0x7d, 0x5b, 0x00),
                                      QColor(0x1e, 0x84, 0x49), QColor(0x7b, 0x3f, 0x9e)};
const Qt::PenStyle kStyles[kCurveCount] = {Qt::SolidLine, Qt::SolidLine, Qt::SolidLine, Qt::DashLine, Qt::DotLine};

}  // namespace

TrendWindow::TrendWindow(Store* store, int lang, QWidget* parent)
    : QWidget(parent), store_(store), language_(std::clamp(lang, 0, 2)), source_(store, &live_)
{
    build();
    live_.setChangeCallback([this] {
        if (followConnected_ && live_.instrument() != instrument_) {
            instrument_ = live_.instrument();
            fillInstruments();
        }
        // A hidden window only keeps its buffer; it draws when shown.
        if (live_mode_ && isVisible()) scheduleRedraw();
    });
    if (store_ != nullptr) {
        const std::vector<std::string> known = store_->instruments();
        if (!known.empty()) instrument_ = known.front();
    }
    fillInstruments();
    retranslate(language_);
    showPreset(1);
}

TrendWindow::~TrendWindow() { live_.setChangeCallback({}); }

void TrendWindow::build()
{
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    instrumentLabel_ = new QLabel(this);
    instrumentBox_ = new QComboBox(this);
    instrumentBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    instrumentLabel_->setBuddy(instrumentBox_);
    top->addWidget(instrumentLabel_);
    top->addWidget(instrumentBox_);
    top->addSpacing(12);
    for (int i = 0; i < 5; ++i) {
        presetButtons_[i] = new QPushButton(this);
        presetButtons_[i]->setCheckable(true);
        presetButtons_[i]->setAutoDefault(false);
        connect(presetButtons_[i], &QPushButton::clicked, this, [this, i] { showPreset(i); });
        top->addWidget(presetButtons_[i]);
    }
    liveButton_ = new QPushButton(this);
    liveButton_->setAutoDefault(false);
    connect(liveButton_, &QPushButton::clicked, this, &TrendWindow::goLive);
    top->addSpacing(12);
    top->addWidget(liveButton_);
    modeLabel_ = new QLabel(this);
    modeLabel_->setMinimumWidth(80);
    top->addWidget(modeLabel_);
    top->addStretch(1);
    layout->addLayout(top);

    auto* second = new QHBoxLayout;
    fromLabel_ = new QLabel(this);
    toLabel_ = new QLabel(this);
    fromEdit_ = new QDateTimeEdit(this);
    toEdit_ = new QDateTimeEdit(this);
    for (QDateTimeEdit* e : {fromEdit_, toEdit_}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
    }
    fromLabel_->setBuddy(fromEdit_);
    toLabel_->setBuddy(toEdit_);
    showButton_ = new QPushButton(this);
    showButton_->setAutoDefault(false);
    connect(showButton_, &QPushButton::clicked, this, [this] {
        showRange(fromEdit_->dateTime().toMSecsSinceEpoch(), toEdit_->dateTime().toMSecsSinceEpoch());
    });
    climateBox_ = new QCheckBox(this);
    climateBox_->setChecked(true);
    connect(climateBox_, &QCheckBox::toggled, this, &TrendWindow::setClimateVisible);
    csvButton_ = new QPushButton(this);
    pngButton_ = new QPushButton(this);
    csvButton_->setAutoDefault(false);
    pngButton_->setAutoDefault(false);
    connect(csvButton_, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(pngButton_, &QPushButton::clicked, this, [this] { exportPng(); });
    second->addWidget(fromLabel_);
    second->addWidget(fromEdit_);
    second->addWidget(toLabel_);
    second->addWidget(toEdit_);
    second->addWidget(showButton_);
    second->addSpacing(12);
    second->addWidget(climateBox_);
    second->addStretch(1);
    second->addWidget(csvButton_);
    second->addWidget(pngButton_);
    layout->addLayout(second);

    plot_ = new QCustomPlot(this);
    plot_->setMinimumSize(480, 260);
    plot_->setFocusPolicy(Qt::StrongFocus);
    plot_->setNoAntialiasingOnDrag(true);
    plot_->setPlottingHint(QCP::phFastPolylines, true);
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeSpec(Qt::LocalTime);
    plot_->xAxis->setTicker(ticker);
    plot_->yAxis2->setVisible(true);
    for (int c = 0; c < kCurveCount; ++c) {
        const bool climate = c == kCurveTemperature || c == kCurveHumidity;
        graphs_[c] = plot_->addGraph(plot_->xAxis, climate ? plot_->yAxis2 : plot_->yAxis);
        // Cosmetic one-pixel pens: wider ones go through the general stroker,
        // which took ten times as long for a week of min/max columns.
        QPen pen(kColours[c], 1.0, kStyles[c]);
        pen.setCosmetic(true);
        graphs_[c]->setPen(pen);
        graphs_[c]->setAdaptiveSampling(false);  // already one min/max pair per column
    }
    // The flashes found in the field: a mark at the top of the field axis
    // at each one's time.
    flashGraph_ = plot_->addGraph(plot_->xAxis, plot_->yAxis);
    flashGraph_->setLineStyle(QCPGraph::lsNone);
    flashGraph_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssTriangleInverted, QColor(0xd0, 0x70, 0x00),
                                                 QColor(0xff, 0xb0, 0x20), 9));
    flashGraph_->setPen(QPen(QColor(0xd0, 0x70, 0x00)));
    // The network's flashes: a row below, shaped by distance.
    networkMarks_ = std::make_unique<NetworkMarks>(plot_);
    plot_->legend->setVisible(true);
    plot_->legend->setFont(font());
    plot_->legend->setBrush(QColor(255, 255, 255, 210));
    plot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);
    cursorLine_ = new QCPItemStraightLine(plot_);
    cursorLine_->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashDotLine));
    cursorLine_->setVisible(false);
    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (!updating_) userMovedRange();
    });
    connect(plot_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) {
        setCursorTime(static_cast<std::int64_t>(std::llround(plot_->xAxis->pixelToCoord(e->position().x()) * 1000.0)));
    });
    plot_->installEventFilter(this);
    layout->addWidget(plot_, 1);

    cursorLabel_ = new QLabel(this);
    cursorLabel_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setFocusPolicy(Qt::StrongFocus);  // reachable with Tab for screen readers
    summaryLabel_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    statusLabel_ = new QLabel(this);
    statusLabel_->setWordWrap(true);
    layout->addWidget(cursorLabel_);
    layout->addWidget(summaryLabel_);
    layout->addWidget(statusLabel_);

    connect(instrumentBox_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString id = instrumentBox_->itemData(index).toString();
        if (!id.isEmpty()) setInstrument(id.toStdString());
    });

    redrawTimer_ = new QTimer(this);
    redrawTimer_->setSingleShot(true);
    redrawTimer_->setInterval(0);
    connect(redrawTimer_, &QTimer::timeout, this, &TrendWindow::redraw);
    // Keeps the live end moving while no instrument delivers readings.
    clockTimer_ = new QTimer(this);
    clockTimer_->setInterval(1000);
    connect(clockTimer_, &QTimer::timeout, this, [this] {
        if (live_mode_ && !live_.connected() && isVisible()) scheduleRedraw();
    });
    clockTimer_->start();
    resize(1100, 640);
}

void TrendWindow::setClock(std::function<std::int64_t()> nowUtcMs) { clock_ = std::move(nowUtcMs); }

std::int64_t TrendWindow::now() const
{
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t TrendWindow::liveEnd() const
{
    if (live_.instrument() == instrument_ && live_.connected() && !live_.entries().empty())
        return live_.entries().back().sample.utcMs;
    return now();
}

void TrendWindow::fillInstruments()
{
    std::vector<std::string> ids = store_ != nullptr ? store_->instruments() : std::vector<std::string>{};
    if (!live_.instrument().empty() && std::find(ids.begin(), ids.end(), live_.instrument()) == ids.end())
        ids.push_back(live_.instrument());
    if (!instrument_.empty() && std::find(ids.begin(), ids.end(), instrument_) == ids.end()) ids.push_back(instrument_);
    instrumentBox_->clear();
    for (const std::string& id : ids) {
        const QString text = QString::fromStdString(id);
        instrumentBox_->addItem(text, text);
    }
    if (ids.empty()) instrumentBox_->addItem(Tr(kNoInstrument, language_), QString());
    const int index = instrumentBox_->findData(QString::fromStdString(instrument_));
    if (index >= 0) instrumentBox_->setCurrentIndex(index);
}

void TrendWindow::setInstrument(const std::string& identity)
{
    instrument_ = identity;
    followConnected_ = identity == live_.instrument() || live_.instrument().empty();
    source_.invalidate();
    fillInstruments();
    scheduleRedraw();
}

void TrendWindow::showPreset(int index)
{
    preset_ = std::clamp(index, 0, 4);
    span_ = kPresetSpansMs[preset_];
    goLive();
}

void TrendWindow::goLive()
{
    live_mode_ = true;
    textsUpdated_.invalidate();  // the mode and range texts change now
    source_.invalidate();
    redraw();
}

void TrendWindow::showRange(std::int64_t fromMs, std::int64_t toMs)
{
    if (toMs <= fromMs) std::swap(fromMs, toMs);
    span_ = std::max<std::int64_t>(1000, toMs - fromMs);
    from_ = fromMs;
    to_ = fromMs + span_;
    live_mode_ = false;
    preset_ = -1;
    redraw();
}

void TrendWindow::pan(double fraction)
{
    const auto shift = static_cast<std::int64_t>(static_cast<double>(span_) * fraction);
    showRange(from_ + shift, to_ + shift);
}

void TrendWindow::zoom(double factor)
{
    const std::int64_t middle = from_ + (to_ - from_) / 2;
    const auto span = std::clamp<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(span_) * factor), 10'000,
                                               400LL * 86'400'000);
    if (live_mode_) {
        // Zooming at the live end keeps it live.
        span_ = span;
        preset_ = -1;
        textsUpdated_.invalidate();
        redraw();
        return;
    }
    showRange(middle - span / 2, middle + span / 2);
}

void TrendWindow::setClimateVisible(bool visible)
{
    climate_ = visible;
    if (climateBox_->isChecked() != visible) climateBox_->setChecked(visible);
    graphs_[kCurveTemperature]->setVisible(visible);
    graphs_[kCurveHumidity]->setVisible(visible);
    graphs_[kCurveTemperature]->removeFromLegend();
    graphs_[kCurveHumidity]->removeFromLegend();
    if (visible) {
        graphs_[kCurveTemperature]->addToLegend();
        graphs_[kCurveHumidity]->addToLegend();
    }
    plot_->yAxis2->setVisible(visible);
    updateTexts();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::userMovedRange()
{
    // Mouse drag or wheel: the axis already moved; pause there.
    const QCPRange r = plot_->xAxis->range();
    const auto from = static_cast<std::int64_t>(std::llround(r.lower * 1000.0));
    const auto to = static_cast<std::int64_t>(std::llround(r.upper * 1000.0));
    if (from == from_ && to == to_) return;
    showRange(from, to);
}

void TrendWindow::scheduleRedraw()
{
    if (!redrawTimer_->isActive()) redrawTimer_->start();
}

void TrendWindow::redraw()
{
    redrawTimer_->stop();
    if (live_mode_) {
        to_ = liveEnd();
        from_ = to_ - span_;
    }
    const int columns = std::max(100, plot_->axisRect()->width());
    if (instrument_.empty()) {
        frame_ = TrendFrame{};
        frame_.fromMs = from_;
        frame_.toMs = to_;
        source_.addNetworkFlashes(frame_);
    } else {
        frame_ = source_.frame(instrument_, from_, to_, columns);
    }
    for (int c = 0; c < kCurveCount; ++c) {
        const Series& s = frame_.series[c];
        graphs_[c]->setData(QVector<double>(s.t.begin(), s.t.end()), QVector<double>(s.v.begin(), s.v.end()), true);
    }
    updating_ = true;
    plot_->xAxis->setRange(static_cast<double>(from_) / 1000.0, static_cast<double>(to_) / 1000.0);
    updating_ = false;
    // Value axes fit the shown curves and the set-point lines.
    for (QCPAxis* axis : {plot_->yAxis, plot_->yAxis2}) {
        double lo = 0, hi = 0;
        bool any = false;
        const int first = axis == plot_->yAxis ? kCurveNegative : kCurveTemperature;
        const int last = axis == plot_->yAxis ? kCurveDischarge : kCurveHumidity;
        for (int c = first; c <= last; ++c) {
            const CurveStats& st = frame_.stats[c];
            if (!st.min) continue;
            lo = any ? std::min(lo, *st.min) : *st.min;
            hi = any ? std::max(hi, *st.max) : *st.max;
            any = true;
        }
        if (axis == plot_->yAxis) {
            for (const SetpointLine& line : setpoints_) {
                lo = any ? std::min(lo, line.value) : line.value;
                hi = any ? std::max(hi, line.value) : line.value;
                any = true;
            }
        }
        if (!any) {
            lo = 0;
            hi = 1;
        }
        const double margin = std::max(0.05 * (hi - lo), 0.5);
        axis->setRange(lo - margin, hi + margin);
    }
    for (std::size_t i = 0; i < setpointLabels_.size(); ++i)
        setpointLabels_[i]->position->setCoords(plot_->xAxis->range().upper, setpoints_[i].value);
    QVector<double> flashT, flashY;
    const QCPRange field = plot_->yAxis->range();
    for (const FlashEntry& f : frame_.flashes) {
        flashT.push_back(static_cast<double>(f.utcMs) / 1000.0);
        flashY.push_back(field.upper - 0.04 * field.size());
    }
    flashGraph_->setData(flashT, flashY, true);
    networkMarks_->show(frame_.networkFlashes, field.upper - 0.10 * field.size());
    liveButton_->setEnabled(!live_mode_);
    for (int i = 0; i < 5; ++i) presetButtons_[i]->setChecked(live_mode_ && i == preset_);
    // Following the live end, the pickers and the texts change once a
    // second: a screen reader is not flooded, and less is laid out.
    if (!live_mode_ || !textsUpdated_.isValid() || textsUpdated_.elapsed() >= 1000) {
        textsUpdated_.start();
        if (!fromEdit_->hasFocus()) fromEdit_->setDateTime(QDateTime::fromMSecsSinceEpoch(from_));
        if (!toEdit_->hasFocus()) toEdit_->setDateTime(QDateTime::fromMSecsSinceEpoch(to_));
        updateTexts();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::setSetpointLines(const std::vector<SetpointLine>& lines)
{
    for (QCPItemStraightLine* l : setpointLines_) plot_->removeItem(l);
    for (QCPItemText* t : setpointLabels_) plot_->removeItem(t);
    setpointLines_.clear();
    setpointLabels_.clear();
    setpoints_.clear();
    for (const SetpointLine& line : lines) {
        if (!std::isfinite(line.value)) continue;
        setpoints_.push_back(line);
        auto* l = new QCPItemStraightLine(plot_);
        l->setPen(QPen(QColor(0xb0, 0x30, 0x30), 1, Qt::DashLine));
        l->point1->setCoords(0, line.value);
        l->point2->setCoords(1, line.value);
        auto* text = new QCPItemText(plot_);
        text->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
        text->setText(QString::fromStdString(line.label.substr(0, Store::kMaxText)));
        text->setColor(QColor(0xb0, 0x30, 0x30));
        text->position->setCoords(plot_->xAxis->range().upper, line.value);
        setpointLines_.push_back(l);
        setpointLabels_.push_back(text);
    }
    redraw();
}

void TrendWindow::setNetworkClasses(const NetworkClasses& classes)
{
    networkMarks_->setClasses(classes);
    redraw();
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    scheduleRedraw();
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == plot_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Left: pan(key->modifiers() & Qt::ShiftModifier ? -0.5 : -0.1); return true;
        case Qt::Key_Right: pan(key->modifiers() & Qt::ShiftModifier ? 0.5 : 0.1); return true;
        case Qt::Key_Plus:
        case Qt::Key_Up: zoom(0.5); return true;
        case Qt::Key_Minus:
        case Qt::Key_Down: zoom(2.0); return true;
        case Qt::Key_End: goLive(); return true;
        default: break;
        }
    }
    if (watched == plot_ && event->type() == QEvent::Leave) {
        cursorLine_->setVisible(false);
        plot_->replot(QCustomPlot::rpQueuedReplot);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorel::history
