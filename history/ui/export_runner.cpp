#include "history/ui/export_runner.h"

#include "base/text.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

namespace quorel::history {

namespace {
const LocalText kTitle = {"Export", "Export", "Exportation"};
const LocalText kLabel = {"Die Daten werden exportiert …", "Exporting the data …", "Exportation des données …"};
const LocalText kCancel = {"Abbrechen", "Cancel", "Annuler"};
}  // namespace

ExportRunner::ExportRunner(std::unique_ptr<SteppedExport> job, QWidget* dialogParent, int lang)
    : job_(std::move(job)), dialog_(new QProgressDialog(dialogParent)), timer_(new QTimer(this))
{
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(kDialogAfterMs);
    dialog_->setRange(0, 1000);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->reset();  // hidden until the first setValue after start()
    retranslate(lang);
    connect(dialog_, &QProgressDialog::canceled, this, &ExportRunner::cancel);
    timer_->setInterval(0);
    connect(timer_, &QTimer::timeout, this, &ExportRunner::tick);
}

ExportRunner::~ExportRunner()
{
    if (!done_) job_->cancel();
    delete dialog_;
}

void ExportRunner::retranslate(int lang)
{
    dialog_->setWindowTitle(QString::fromUtf8(kTitle.Or(lang)));
    dialog_->setLabelText(QString::fromUtf8(kLabel.Or(lang)));
    dialog_->setCancelButtonText(QString::fromUtf8(kCancel.Or(lang)));
    dialog_->setAccessibleName(QString::fromUtf8(kLabel.Or(lang)));
}

void ExportRunner::start()
{
    dialog_->setValue(0);
    timer_->start();
}

void ExportRunner::tick()
{
    QElapsedTimer slice;
    slice.start();
    while (job_->status() == ExportStatus::Running && slice.elapsed() < kSliceMs) job_->step();
    if (job_->status() != ExportStatus::Running) {
        finish();
        return;
    }
    dialog_->setValue(static_cast<int>(job_->progress() * 1000.0));
}

void ExportRunner::cancel()
{
    if (done_) return;
    job_->cancel();
    finish();
}

void ExportRunner::finish()
{
    if (done_) return;
    done_ = true;
    timer_->stop();
    dialog_->hide();
    emit finished(job_->status());
}

}  // namespace quorel::history
