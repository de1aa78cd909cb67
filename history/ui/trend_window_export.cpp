// The trend window's exports: the shown range as CSV (in the background)
// and the plot as a PNG picture.
#include "history/ui/trend_window.h"

#include "history/ui/export_runner.h"
#include "history/ui/file_choice.h"
#include "history/ui/trend_texts.h"
#include "history/ui/ui_texts.h"

#include <qcustomplot.h>

#include <QSaveFile>
#include <QTimer>

namespace quorel::history {

using namespace trend;

void TrendWindow::exportCsv(const QString& chosen)
{
    if (runner_ || store_ == nullptr || instrument_.empty()) return;
    if (chosen.isEmpty()) {
        ChooseFileToSave(this, Tr(kCsv, language_).remove(" …"), QString(), Tr(kCsvFilter, language_),
                         [this](const QString& path) { exportCsv(path); });
        return;
    }
    const QString path = chosen;
    auto job = std::make_unique<CsvRangeExport>(*store_, instrument_, from_, to_, path.toStdString(), language_);
    runner_ = std::make_unique<ExportRunner>(std::move(job), this, language_);
    statusPath_ = path;
    connect(runner_.get(), &ExportRunner::finished, this, [this](ExportStatus status) {
        statusKind_ = status == ExportStatus::Done ? 1 : status == ExportStatus::Cancelled ? 3 : 2;
        statusError_ = QString::fromStdString(runner_->errorText(language_));
        // Not from inside its own signal.
        QTimer::singleShot(0, this, [this] { runner_.reset(); });
        updateTexts();
    });
    runner_->start();
}

void TrendWindow::exportPng(const QString& chosen)
{
    if (chosen.isEmpty()) {
        ChooseFileToSave(this, Tr(kPng, language_).remove(" …"), QString(), Tr(kPngFilter, language_),
                         [this](const QString& path) { exportPng(path); });
        return;
    }
    const QString path = chosen;
    plot_->replot(QCustomPlot::rpImmediateRefresh);
    const QPixmap picture = plot_->toPixmap();
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
    statusPath_ = path;
    statusKind_ = ok ? 1 : 2;
    statusError_ = ok ? QString() : QString::fromStdString(Fill(
                                        LocalText{"Die Datei %1 kann nicht geschrieben werden.", "Cannot write the file %1.",
                                              "Impossible d'écrire le fichier %1."}
                                            .Or(language_), {path.toStdString()}));
    updateTexts();
}

}  // namespace quorel::history
