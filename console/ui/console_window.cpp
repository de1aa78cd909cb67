#include "console/ui/console_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "console/texts.h"

namespace quorel::console {

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr double kMetresPerDegreeLat = 111'320.0;
constexpr int kGrid = 48;

// The field a station is coloured by: the stronger of its two fields, with
// its sign (the negative field counts by its size inside the program).
std::optional<double> StationField(const Station& s)
{
    if (!s.last || s.stale) return std::nullopt;
    const auto& n = s.last->negativeField.value;
    const auto& p = s.last->positiveField.value;
    if (!n && !p) return std::nullopt;
    if (n && (!p || *n > *p)) return -*n;
    return *p;
}

// Diverging, white near 0 kV/m: blue for a negative field, red for a
// positive one, darker as it grows (ColorBrewer's RdBu), so calm and
// storm-hit stations stand apart.
QCPColorGradient FieldGradient()
{
    QCPColorGradient gradient;
    gradient.setColorInterpolation(QCPColorGradient::ciRGB);
    const std::pair<double, QColor> stops[] = {
        {0.0, QColor(0x05, 0x30, 0x61)},   {0.125, QColor(0x21, 0x66, 0xac)}, {0.25, QColor(0x43, 0x93, 0xc3)},
        {0.375, QColor(0x92, 0xc5, 0xde)}, {0.5, QColor(0xf7, 0xf7, 0xf7)},   {0.625, QColor(0xf4, 0xa5, 0x82)},
        {0.75, QColor(0xd6, 0x60, 0x4d)},  {0.875, QColor(0xb2, 0x18, 0x2b)}, {1.0, QColor(0x67, 0x00, 0x1f)}};
    for (const auto& [at, colour] : stops) gradient.setColorStopAt(at, colour);
    return gradient;
}

}  // namespace

PlanRanges EqualScale(double x0, double x1, double y0, double y1, int width, int height)
{
    PlanRanges r{x0, x1, y0, y1};
    if (width < 1 || height < 1) return r;
    const double perPixel = std::max((x1 - x0) / width, (y1 - y0) / height);
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    r.x0 = cx - perPixel * width / 2;
    r.x1 = cx + perPixel * width / 2;
    r.y0 = cy - perPixel * height / 2;
    r.y1 = cy + perPixel * height / 2;
    return r;
}

std::vector<double> InterpolateField(const std::vector<PlanPoint>& points, double x0, double x1, double y0, double y1,
                                     int grid)
{
    std::vector<double> out(static_cast<std::size_t>(grid) * static_cast<std::size_t>(grid), 0.0);
    if (points.empty() || grid < 2) return out;
    for (int j = 0; j < grid; ++j) {
        const double y = y0 + (y1 - y0) * j / (grid - 1);
        for (int i = 0; i < grid; ++i) {
            const double x = x0 + (x1 - x0) * i / (grid - 1);
            double weights = 0, sum = 0;
            bool exact = false;
            for (const PlanPoint& p : points) {
                const double d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
                if (d2 < 1e-6) {
                    sum = p.field;
                    exact = true;
                    break;
                }
                const double w = 1.0 / d2;  // power 2
                weights += w;
                sum += w * p.field;
            }
            out[static_cast<std::size_t>(j * grid + i)] = exact ? sum : sum / weights;
        }
    }
    return out;
}

ConsoleWindow::ConsoleWindow(ConsoleFeed& feed, int lang, QWidget* parent)
    : QWidget(parent), feed_(feed), language_(lang)
{
    setObjectName(QStringLiteral("CONSOLE_WINDOW"));
    resize(1100, 520);
    auto* layout = new QVBoxLayout(this);
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("CONSOLE_STATE"));
    layout->addWidget(state_);
    siteLevel_ = new QLabel(this);
    siteLevel_->setObjectName(QStringLiteral("CONSOLE_SITE_LEVEL"));
    siteLevel_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    siteLevel_->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(siteLevel_);
    auto* split = new QSplitter(Qt::Vertical, this);
    layout->addWidget(split, 1);

    model_ = new StationModel(feed.site(), lang, this);
    table_ = new QTableView(split);
    table_->setObjectName(QStringLiteral("CONSOLE_TABLE"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for a name with its label and a value with its age.
    table_->horizontalHeader()->setDefaultSectionSize(150);
    // ... and the lightning warning's level with its flashes and the nearest.
    table_->horizontalHeader()->resizeSection(StationModel::Warning, 270);
    table_->setWordWrap(false);
    split->addWidget(table_);

    plan_ = new QCustomPlot(split);
    plan_->setObjectName(QStringLiteral("CONSOLE_PLAN"));
    plan_->setFocusPolicy(Qt::StrongFocus);
    plan_->setMinimumHeight(220);
    plan_->setNoAntialiasingOnDrag(true);
    map_ = new QCPColorMap(plan_->xAxis, plan_->yAxis);
    map_->data()->setSize(kGrid, kGrid);
    map_->setInterpolate(true);
    // The colour scale beside the plan, labelled, its range fixed.
    scale_ = new QCPColorScale(plan_);
    plan_->plotLayout()->addElement(0, 1, scale_);
    scale_->setType(QCPAxis::atRight);
    scale_->setRangeDrag(false);
    scale_->setRangeZoom(false);
    map_->setColorScale(scale_);
    scale_->setGradient(FieldGradient());
    scale_->setDataRange(QCPRange(-kFieldScaleKvm, kFieldScaleKvm));
    auto* margins = new QCPMarginGroup(plan_);
    plan_->axisRect()->setMarginGroup(QCP::msTop | QCP::msBottom, margins);
    scale_->setMarginGroup(QCP::msTop | QCP::msBottom, margins);
    // Laid out anew (a resize, new tick labels): the metres per pixel again.
    connect(plan_, &QCustomPlot::afterLayout, this, [this] { fitPlan(false); });
    stations_ = plan_->addGraph();
    stations_->setLineStyle(QCPGraph::lsNone);
    stations_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::black, Qt::white, 9));
    alarmed_ = plan_->addGraph();
    alarmed_->setLineStyle(QCPGraph::lsNone);
    alarmed_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCrossCircle, QPen(Qt::red, 2), QBrush(Qt::NoBrush), 16));
    // The stations' marks above their labels' boxes.
    plan_->addLayer(QStringLiteral("stations"), plan_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    stations_->setLayer(QStringLiteral("stations"));
    alarmed_->setLayer(QStringLiteral("stations"));
    plan_->setVisible(false);
    split->addWidget(plan_);
    retranslate(lang);
}

void ConsoleWindow::retranslate(int lang)
{
    language_ = lang;
    setWindowTitle(QStringLiteral("Quorel \u2014 ") + Q(text::windowTitle.Or(lang)));
    table_->setAccessibleName(Q(text::tableName.Or(lang)));
    table_->setAccessibleDescription(Q(text::tableDescription.Or(lang)));
    plan_->setAccessibleName(Q(text::planName.Or(lang)));
    plan_->setAccessibleDescription(Q(text::planDescription.Or(lang)));
    plan_->xAxis->setLabel(Q(text::metres.Or(lang)));
    plan_->yAxis->setLabel(Q(text::metres.Or(lang)));
    scale_->axis()->setLabel(Q(text::fieldScale.Or(lang)));
    model_->retranslate(lang);
    shownState_.clear();
    shownSiteLevel_.clear();
    planSecond_ = -1;
    shownPlan_ = {};  // the axes' labels changed
}

void ConsoleWindow::refresh(const HostTime& now)
{
    model_->refresh(now);
    QString state;
    switch (feed_.state()) {
    case ClientState::Off: state = Q(text::clientOff.Or(language_)); break;
    case ClientState::Connecting: state = Q(text::clientConnecting.Or(language_)); break;
    case ClientState::Connected: state = Q(text::clientConnected.Or(language_)); break;
    case ClientState::Disconnected: state = Q(text::clientDisconnected.Or(language_)); break;
    case ClientState::Error: state = Q(text::clientError.Or(language_)); break;
    }
    const std::uint64_t refused = feed_.site().refusedTotal() + feed_.dropped();
    if (refused > 0)
        state += QStringLiteral(" \u2014 ") +
                 QString::fromStdString(Fill(text::refusedCount.Or(language_), {std::to_string(refused)}));
    if (state != shownState_) {
        shownState_ = state;
        state_->setText(state);
        state_->setAccessibleName(state);
    }
    const auto& site = feed_.site();
    QString level = Q(text::SiteLevelText(feed_.level().state(), site.storm().flashesInLast10Min(), language_));
    const std::string storm = text::StormText(site.storm().estimate(), language_);
    if (!storm.empty()) level += QStringLiteral(" \u2014 ") + Q(storm);
    if (level != shownSiteLevel_) {
        shownSiteLevel_ = level;
        siteLevel_->setText(level);
        siteLevel_->setAccessibleName(level);
    }
    const std::int64_t second = now.monotonicNs / 1'000'000'000;
    if (second != planSecond_ || (planRevision_ == 0 && feed_.site().revision() != 0)) {
        planSecond_ = second;
        planRevision_ = feed_.site().revision();
        refreshPlan(now);
    }
}

void ConsoleWindow::refreshPlan(const HostTime&)
{
    std::vector<const Station*> placed;
    for (const auto& [name, s] : feed_.site().stations())
        if (s.location) placed.push_back(&s);
    plan_->setVisible(!placed.empty());
    if (placed.empty()) return;

    // A local flat projection around the stations' centre: metres east and north.
    double lat0 = 0, lon0 = 0;
    for (const Station* s : placed) {
        lat0 += s->location->latitude;
        lon0 += s->location->longitude;
    }
    lat0 /= static_cast<double>(placed.size());
    lon0 /= static_cast<double>(placed.size());
    const double east = kMetresPerDegreeLat * std::cos(lat0 * M_PI / 180.0);
    PlanShown next;
    next.minX = -50, next.maxX = 50, next.minY = -50, next.maxY = 50;
    for (const Station* s : placed) {
        const double x = (s->location->longitude - lon0) * east;
        const double y = (s->location->latitude - lat0) * kMetresPerDegreeLat;
        next.minX = std::min(next.minX, x);
        next.maxX = std::max(next.maxX, x);
        next.minY = std::min(next.minY, y);
        next.maxY = std::max(next.maxY, y);
        next.xs << x;
        next.ys << y;
        if (s->inAlarm()) {
            next.ax << x;
            next.ay << y;
        }
        if (auto field = StationField(*s)) next.points.push_back({x, y, *field});
        QString text = QString::fromStdString(s->location->label.empty() ? s->name : s->location->label);
        if (s->inAlarm()) text = QStringLiteral("\u26a0 ") + text;
        next.labels << text;
    }
    const double padX = (next.maxX - next.minX) * 0.1, padY = (next.maxY - next.minY) * 0.1;
    next.minX -= padX;
    next.maxX += padX;
    next.minY -= padY;
    next.maxY += padY;
    // Nothing moved, nothing changed: the plan on screen stands.
    if (next == shownPlan_) return;

    // The labels are kept from one second to the next; only their texts and
    // places change.
    while (labels_.size() < placed.size()) {
        auto* label = new QCPItemText(plan_);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setPadding(QMargins(10, 1, 4, 6));
        // Readable on any colour of the field map.
        label->setBrush(QColor(255, 255, 255, 210));
        labels_.push_back(label);
    }
    while (labels_.size() > placed.size()) {
        plan_->removeItem(labels_.back());
        labels_.pop_back();
    }
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const int k = static_cast<int>(i);
        if (labels_[i]->position->coords() != QPointF(next.xs[k], next.ys[k]))
            labels_[i]->position->setCoords(next.xs[k], next.ys[k]);
        if (labels_[i]->text() != next.labels[k]) labels_[i]->setText(next.labels[k]);
    }
    stations_->setData(next.xs, next.ys);
    alarmed_->setData(next.ax, next.ay);
    const bool fieldChanged = next.points != shownPlan_.points;
    shownPlan_ = std::move(next);
    fitPlan(fieldChanged);
    plan_->replot(QCustomPlot::rpQueuedReplot);
}

void ConsoleWindow::fitPlan(bool fieldChanged)
{
    const PlanShown& box = shownPlan_;
    if (box.minX == box.maxX || box.minY == box.maxY) return;
    const QRect area = plan_->axisRect()->rect();
    const PlanRanges r = EqualScale(box.minX, box.maxX, box.minY, box.maxY, area.width(), area.height());
    const QCPRange x(r.x0, r.x1), y(r.y0, r.y1);
    if (x == plan_->xAxis->range() && y == plan_->yAxis->range() && !fieldChanged) return;
    plan_->xAxis->setRange(x);
    plan_->yAxis->setRange(y);
    // The field map fills the whole plot, not only the stations' box.
    map_->data()->setRange(x, y);
    const std::vector<double> field = InterpolateField(box.points, x.lower, x.upper, y.lower, y.upper, kGrid);
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i)
            map_->data()->setCell(i, j, box.points.empty() ? 0.0 : field[static_cast<std::size_t>(j * kGrid + i)]);
}

}  // namespace quorel::console
