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

}  // namespace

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
    QCPColorGradient gradient(QCPColorGradient::gpPolar);
    map_->setGradient(gradient);
    map_->setDataRange(QCPRange(-4, 4));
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
    QString level = Q(text::SiteLevelText(site.siteLevel(), site.storm().flashesInLast10Min(), language_));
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
    next.area = plan_->axisRect()->size();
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
    const bool sameRange = next.minX == shownPlan_.minX && next.maxX == shownPlan_.maxX &&
                           next.minY == shownPlan_.minY && next.maxY == shownPlan_.maxY &&
                           next.area == shownPlan_.area;
    if (!sameRange) {
        plan_->xAxis->setRange(next.minX, next.maxX);
        plan_->yAxis->setRange(next.minY, next.maxY);
        // Equal metres on both axes, widening whichever axis would otherwise
        // cut a station off.
        plan_->yAxis->setScaleRatio(plan_->xAxis, 1.0);
        if (plan_->yAxis->range().lower > next.minY || plan_->yAxis->range().upper < next.maxY) {
            plan_->yAxis->setRange(next.minY, next.maxY);
            plan_->xAxis->setScaleRatio(plan_->yAxis, 1.0);
        }
    }
    if (!sameRange || next.points != shownPlan_.points) {
        // The field map fills the whole plot, not only the stations' box.
        const QCPRange x = plan_->xAxis->range(), y = plan_->yAxis->range();
        map_->data()->setRange(x, y);
        const std::vector<double> field = InterpolateField(next.points, x.lower, x.upper, y.lower, y.upper, kGrid);
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i)
                map_->data()->setCell(i, j, next.points.empty() ? 0.0 : field[static_cast<std::size_t>(j * kGrid + i)]);
    }
    stations_->setData(next.xs, next.ys);
    alarmed_->setData(next.ax, next.ay);
    shownPlan_ = std::move(next);
    plan_->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace quorel::console
