// The trend window's texts: labels in the chosen language, the summary of
// the shown range and the values under the pointer for screen readers.
#include "history/ui/trend_window.h"

#include "history/ui/export_runner.h"
#include "history/ui/network_marks.h"
#include "history/ui/trend_texts.h"
#include "history/ui/ui_texts.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace quorel::history {

namespace trend {

QLocale LocaleOf(int lang)
{
    return lang == 0 ? QLocale(QLocale::German, QLocale::Germany)
           : lang == 2 ? QLocale(QLocale::French, QLocale::France)
                           : QLocale(QLocale::English, QLocale::UnitedKingdom);
}

QString Number(double v, int lang) { return LocaleOf(lang).toString(v, 'f', v != 0 && std::abs(v) < 0.1 ? 3 : 2); }

QString LocalTime(std::int64_t utcMs, int lang)
{
    return LocaleOf(lang).toString(QDateTime::fromMSecsSinceEpoch(utcMs), "yyyy-MM-dd HH:mm:ss");
}

std::optional<double> ValueAt(const Series& s, double t)
{
    const auto it = std::upper_bound(s.t.begin(), s.t.end(), t);
    if (it == s.t.begin()) return std::nullopt;
    const auto i = static_cast<std::size_t>(std::distance(s.t.begin(), it) - 1);
    if (std::isnan(s.v[i])) return std::nullopt;
    // After the last point of a stretch by more than a gap: nothing there.
    if (t - s.t[i] > kClimateGapMs / 1000.0) return std::nullopt;
    return s.v[i];
}

}  // namespace trend

using namespace trend;

void TrendWindow::retranslate(int lang)
{
    language_ = std::clamp(lang, 0, 2);
    setWindowTitle(Tr(kTitle, language_));
    instrumentLabel_->setText(Tr(kInstrument, language_));
    instrumentBox_->setAccessibleName(Tr(kInstrument, language_).remove(':').trimmed());
    for (int i = 0; i < 5; ++i) {
        presetButtons_[i]->setText(Tr(kPresets[i], language_));
        presetButtons_[i]->setAccessibleName(Fill(kPresetName.Or(language_), {kPresets[i].Or(language_)}).c_str());
    }
    liveButton_->setText(Tr(kLive, language_));
    liveButton_->setAccessibleName(Tr(kLiveHelp, language_));
    liveButton_->setToolTip(Tr(kLiveHelp, language_));
    fromLabel_->setText(Tr(kFrom, language_));
    toLabel_->setText(Tr(kTo, language_));
    fromEdit_->setAccessibleName(Tr(kFrom, language_).remove(':').trimmed());
    toEdit_->setAccessibleName(Tr(kTo, language_).remove(':').trimmed());
    showButton_->setText(Tr(kShow, language_));
    showButton_->setAccessibleName(Tr(kShowHelp, language_));
    climateBox_->setText(Tr(kClimate, language_));
    climateBox_->setAccessibleName(Tr(kClimate, language_));
    csvButton_->setText(Tr(kCsv, language_));
    csvButton_->setAccessibleName(Tr(kCsvHelp, language_));
    csvButton_->setToolTip(Tr(kCsvHelp, language_));
    pngButton_->setText(Tr(kPng, language_));
    pngButton_->setAccessibleName(Tr(kPngHelp, language_));
    pngButton_->setToolTip(Tr(kPngHelp, language_));
    plot_->setAccessibleName(Tr(kPlotName, language_));
    plot_->setAccessibleDescription(Tr(kPlotHelp, language_));
    plot_->setToolTip(Tr(kPlotHelp, language_));
    for (int c = 0; c < kCurveCount; ++c) graphs_[c]->setName(Tr(kCurveNames[c], language_));
    flashGraph_->setName(Tr(kFlashMarks, language_));
    networkMarks_->retranslate(language_);
    plot_->yAxis->setLabel(Tr(kFieldAxis, language_));
    plot_->yAxis2->setLabel(Tr(kClimateAxis, language_));
    cursorLabel_->setAccessibleName(Tr(kCursorName, language_));
    summaryLabel_->setAccessibleName(Tr(kSummaryName, language_));
    statusLabel_->setAccessibleName(Tr(kStatusName, language_));
    if (runner_) runner_->retranslate(language_);
    if (instrumentBox_->count() == 1 && instrumentBox_->itemData(0).toString().isEmpty())
        instrumentBox_->setItemText(0, Tr(kNoInstrument, language_));
    updateTexts();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString TrendWindow::summaryText() const
{
    QStringList parts;
    for (int c = 0; c < kCurveCount; ++c) {
        if (!climate_ && (c == kCurveTemperature || c == kCurveHumidity)) continue;
        const CurveStats& st = frame_.stats[c];
        const QString name = Tr(kCurveNames[c], language_);
        if (!st.current) {
            parts << QString::fromStdString(Fill(kNoValue.Or(language_), {name.toStdString()}));
            continue;
        }
        const QString unit = QString::fromUtf8(kUnits[c]);
        QString line = Tr(kSummaryLine, language_);
        line.replace("%1", name)
            .replace("%2", Number(*st.current, language_) + unit)
            .replace("%3", Number(*st.min, language_) + unit)
            .replace("%4", Number(*st.max, language_) + unit);
        parts << line;
    }
    if (!frame_.flashes.empty())
        parts << Tr(kFlashCount, language_).replace("%1", QString::number(frame_.flashes.size()));
    if (const QString network = NetworkMarks::Summary(frame_.networkTally, language_); !network.isEmpty())
        parts << network;
    return parts.join("; ") + ".";
}

QString TrendWindow::cursorText() const
{
    if (cursorMs_ < 0) return Tr(kCursorNone, language_);
    QStringList parts;
    parts << LocalTime(cursorMs_, language_);
    const double t = static_cast<double>(cursorMs_) / 1000.0;
    for (int c = 0; c < kCurveCount; ++c) {
        if (!climate_ && (c == kCurveTemperature || c == kCurveHumidity)) continue;
        const std::optional<double> v = ValueAt(frame_.series[c], t);
        parts << Tr(kCurveNames[c], language_) + " " + (v ? Number(*v, language_) + QString::fromUtf8(kUnits[c]) : "—");
    }
    return parts.join(", ");
}

void TrendWindow::setCursorTime(std::int64_t utcMs)
{
    cursorMs_ = utcMs;
    const double t = static_cast<double>(utcMs) / 1000.0;
    cursorLine_->point1->setCoords(t, 0);
    cursorLine_->point2->setCoords(t, 1);
    cursorLine_->setVisible(true);
    cursorLabel_->setText(cursorText());
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::updateTexts()
{
    modeLabel_->setText(Tr(live_mode_ ? kModeLive : kModePaused, language_));
    modeLabel_->setAccessibleName(modeLabel_->text());
    const QString summary = summaryText();
    if (summaryLabel_->text() != summary) {
        summaryLabel_->setText(summary);
        summaryLabel_->setAccessibleDescription(summary);
    }
    cursorLabel_->setText(cursorText());
    QString status;
    switch (statusKind_) {
    case 1: status = Tr(kExportDone, language_).replace("%1", statusPath_); break;
    case 2: status = statusError_; break;
    case 3: status = Tr(kExportCancelled, language_); break;
    default: break;
    }
    statusLabel_->setText(status);
    statusLabel_->setVisible(!status.isEmpty());
}

QString TrendWindow::statusText() const { return statusLabel_->text(); }

}  // namespace quorel::history
