#include "history/ui/network_marks.h"

#include "history/ui/trend_texts.h"
#include "history/ui/ui_texts.h"

#include <qcustomplot.h>

#include <cmath>

namespace quorel::history {

namespace {

const LocalText kNames[kNetworkClassCount] = {
    {"Messnetz, bis %1 km", "Network, within %1 km", "Réseau, jusqu'à %1 km"},
    {"Messnetz, %1–%2 km", "Network, %1–%2 km", "Réseau, %1 à %2 km"},
    {"Messnetz, über %2 km", "Network, beyond %2 km", "Réseau, au-delà de %2 km"},
    {"Messnetz, Entfernung unbekannt", "Network, distance unknown", "Réseau, distance inconnue"}};
const LocalText kCount = {"%1 Blitze des Messnetzes im Bereich", "%1 network flashes in the range",
                          "%1 éclairs du réseau dans la plage"};
const LocalText kNearest = {", nächster in %1 km", ", nearest %1 km", ", le plus proche à %1 km"};

// Shapes tell the classes apart without their colours; all differ from the
// mill's own flashes (inverted triangles).
const QCPScatterStyle::ScatterShape kShapes[kNetworkClassCount] = {
    QCPScatterStyle::ssDiamond, QCPScatterStyle::ssSquare, QCPScatterStyle::ssCircle, QCPScatterStyle::ssCross};
const QColor kColours[kNetworkClassCount] = {QColor(0xb0, 0x1c, 0x1c), QColor(0xc2, 0x6a, 0x00),
                                             QColor(0x3a, 0x5f, 0x8a), QColor(0x60, 0x60, 0x60)};

// A distance to 0.1 km; a whole one (a class limit) without decimals.
QString Km(double km, int lang, bool whole = false)
{
    return trend::LocaleOf(lang).toString(km, 'f', whole && km == std::round(km) ? 0 : 1);
}

}  // namespace

NetworkMarks::NetworkMarks(QCustomPlot* plot) : plot_(plot)
{
    for (int c = 0; c < kNetworkClassCount; ++c) {
        QCPGraph* g = plot_->addGraph(plot_->xAxis, plot_->yAxis);
        g->setLineStyle(QCPGraph::lsNone);
        const QColor fill = c == kNetworkUnplaced ? Qt::transparent : kColours[c].lighter(150);
        g->setScatterStyle(QCPScatterStyle(kShapes[c], kColours[c], fill, 8));
        g->setPen(QPen(kColours[c]));
        g->removeFromLegend();
        graphs_[c] = g;
    }
}

void NetworkMarks::setClasses(const NetworkClasses& classes)
{
    classes_ = classes;
    retranslate(language_);
}

void NetworkMarks::retranslate(int lang)
{
    language_ = lang;
    for (int c = 0; c < kNetworkClassCount; ++c)
        graphs_[c]->setName(
            Tr(kNames[c], lang).replace("%1", Km(classes_.nearKm, lang, true)).replace("%2", Km(classes_.watchKm, lang, true)));
}

void NetworkMarks::show(const std::vector<NetworkFlashEntry>& flashes, double y)
{
    std::array<QVector<double>, kNetworkClassCount> t;
    for (const NetworkFlashEntry& f : flashes) t[ClassOf(f, classes_)].push_back(static_cast<double>(f.utcMs) / 1000.0);
    for (int c = 0; c < kNetworkClassCount; ++c) {
        graphs_[c]->setData(t[c], QVector<double>(t[c].size(), y), true);
        graphs_[c]->removeFromLegend();
        if (!t[c].isEmpty()) graphs_[c]->addToLegend();
    }
}

QString NetworkMarks::Summary(const Store::NetworkTally& tally, int lang)
{
    if (tally.count == 0) return {};
    QString text = Tr(kCount, lang).replace("%1", QString::number(tally.count));
    if (tally.nearestKm) text += Tr(kNearest, lang).replace("%1", Km(*tally.nearestKm, lang));
    return text;
}

}  // namespace quorel::history
