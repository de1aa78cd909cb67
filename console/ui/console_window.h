// The site console's window: the stations' table and, once stations publish
// their positions, the site plan (stations at their positions coloured by
// field, a field map interpolated between them, a scale in metres, labels,
// alarms marked). Without positions the plan is hidden.
#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "console/feed.h"
#include "console/ui/station_model.h"

class QCPColorMap;
class QCPGraph;
class QCPItemText;
class QLabel;
class QTableView;
class QCustomPlot;

namespace quorel::console {

// The plan's field map: inverse-distance weighting on a grid. Positions in
// metres east and north of the stations' centre.
struct PlanPoint {
    double x = 0, y = 0;  // metres
    double field = 0;     // kV/m, signed
    bool operator==(const PlanPoint&) const = default;
};
// `grid` x `grid` values over [x0, x1] x [y0, y1], row by row from y0.
std::vector<double> InterpolateField(const std::vector<PlanPoint>& points, double x0, double x1, double y0, double y1,
                                     int grid);

class ConsoleWindow : public QWidget {
    Q_OBJECT
public:
    ConsoleWindow(ConsoleFeed& feed, int lang, QWidget* parent = nullptr);

    // Called every pass while shown: the table within the pass, the plan
    // once a second.
    void refresh(const HostTime& now);
    void retranslate(int lang);

    QTableView* table() const { return table_; }
    StationModel* model() const { return model_; }
    QCustomPlot* plan() const { return plan_; }
    QLabel* stateLabel() const { return state_; }
    // The site's lightning warning level and the storm's bearing and motion.
    QLabel* siteLevelLabel() const { return siteLevel_; }

private:
    void refreshPlan(const HostTime& now);

    // What the plan shows: redrawn only when this changes.
    struct PlanShown {
        QVector<double> xs, ys, ax, ay;  // stations, those in alarm
        QStringList labels;
        std::vector<PlanPoint> points;   // the field map's
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        QSize area;  // the plot's axis rectangle: equal metres on both axes need it
        bool operator==(const PlanShown&) const = default;
    };

    ConsoleFeed& feed_;
    int language_;
    StationModel* model_;
    QTableView* table_;
    QLabel* state_;
    QLabel* siteLevel_;
    QString shownSiteLevel_;
    QCustomPlot* plan_;
    QCPColorMap* map_ = nullptr;
    QCPGraph* stations_ = nullptr;
    QCPGraph* alarmed_ = nullptr;
    std::vector<QCPItemText*> labels_;
    PlanShown shownPlan_;
    std::int64_t planSecond_ = -1;
    std::uint64_t planRevision_ = 0;
    QString shownState_;
};

}  // namespace quorel::console
