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
class QCPColorScale;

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

// The plan's axes: the box [x0, x1] x [y0, y1] whole and centred, widened
// along one axis so that a pixel is as many metres across as up on an area
// of `width` x `height` pixels.
struct PlanRanges {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
PlanRanges EqualScale(double x0, double x1, double y0, double y1, int width, int height);

// The field map's colours: fixed from -kFieldScaleKvm to +kFieldScaleKvm,
// so that a colour means the same from one second to the next.
inline constexpr double kFieldScaleKvm = 4.0;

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
    // The axes to the box shown, at equal metres per pixel for the plot's
    // present size, and the field map over them; after every layout.
    void fitPlan(bool fieldChanged);

    // What the plan shows: redrawn only when this changes.
    struct PlanShown {
        QVector<double> xs, ys, ax, ay;  // stations, those in alarm
        QStringList labels;
        std::vector<PlanPoint> points;   // the field map's
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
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
    QCPColorScale* scale_ = nullptr;
    QCPGraph* stations_ = nullptr;
    QCPGraph* alarmed_ = nullptr;
    std::vector<QCPItemText*> labels_;
    PlanShown shownPlan_;
    std::int64_t planSecond_ = -1;
    std::uint64_t planRevision_ = 0;
    QString shownState_;
};

}  // namespace quorel::console
