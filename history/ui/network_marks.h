// The lightning network's flashes in the trend: a row of marks below the
// mill's own flashes, one shape per distance class (diamond within the
// warning's radius, square within its watch distance, circle beyond, cross
// without a distance), each class named with its distances in the legend,
// and a sentence for the summary line.
#pragma once

#include "history/store.h"
#include "history/trend_data.h"

#include <QString>

#include <array>
#include <vector>

class QCustomPlot;
class QCPGraph;

namespace quorel::history {

class NetworkMarks {
public:
    // Adds one graph per class to `plot` on its field axis.
    explicit NetworkMarks(QCustomPlot* plot);

    void setClasses(const NetworkClasses& classes);
    const NetworkClasses& classes() const { return classes_; }
    void retranslate(int lang);
    // Marks `flashes` at height `y` of the field axis; a class appears in
    // the legend only while it has marks.
    void show(const std::vector<NetworkFlashEntry>& flashes, double y);
    QCPGraph* graph(NetworkClass c) const { return graphs_[c]; }
    // "12 network flashes in the range, nearest 4.2 km"; empty without any.
    static QString Summary(const Store::NetworkTally& tally, int lang);

private:
    QCustomPlot* plot_;
    NetworkClasses classes_;
    int language_ = 1;
    std::array<QCPGraph*, kNetworkClassCount> graphs_{};
};

}  // namespace quorel::history
