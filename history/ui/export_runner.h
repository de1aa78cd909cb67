// Runs an export a slice at a time from a zero timer, so the program's own
// loop keeps polling the instrument in between; a progress dialog with
// Cancel appears when the export takes longer than half a second.
#pragma once

#include "history/csv_export.h"

#include <QObject>
#include <QString>

#include <memory>

class QProgressDialog;
class QTimer;
class QWidget;

namespace quorel::history {

class ExportRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kSliceMs = 15;      // work per timer tick
    static constexpr int kDialogAfterMs = 500;

    ExportRunner(std::unique_ptr<SteppedExport> job, QWidget* dialogParent, int lang);
    ~ExportRunner() override;

    void start();
    void cancel();
    void retranslate(int lang);
    ExportStatus status() const { return job_->status(); }
    std::string errorText(int lang) const { return job_->errorText(lang); }
    QProgressDialog* dialog() const { return dialog_; }

signals:
    void finished(quorel::history::ExportStatus status);

private:
    void tick();
    void finish();

    std::unique_ptr<SteppedExport> job_;
    QProgressDialog* dialog_;
    QTimer* timer_;
    bool done_ = false;
};

}  // namespace quorel::history
