#include "history/ui/alarm_log_window.h"

#include "history/csv_export.h"
#include "history/ui/file_choice.h"
#include "history/ui/ui_texts.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace quorel::history {

namespace {

const LocalText kTitle = {"Alarmprotokoll", "Alarm log", "Journal des alarmes"};
// The site console's alarms carry their site; the site warning has no
// instrument.
const LocalText kColumns[7] = {{"Gerät", "Instrument", "Appareil"},
                           {"Art", "Kind", "Type"},
                           {"Beginn", "Start", "Début"},
                           {"Ende", "End", "Fin"},
                           {"Spitzenwert", "Peak", "Valeur de crête"},
                           {"Quittiert", "Acknowledged", "Acquitté"},
                           {"Standort", "Site", "Site"}};
const LocalText kExport = {"CSV exportieren …", "Export CSV …", "Exporter en CSV …"};
const LocalText kExportHelp = {"Das Alarmprotokoll als CSV-Datei speichern", "Save the alarm log as a CSV file",
                           "Enregistrer le journal des alarmes dans un fichier CSV"};
const LocalText kRunning = {"läuft", "ongoing", "en cours"};
const LocalText kNotYet = {"nein", "no", "non"};
const LocalText kSaved = {"Gespeichert: %1", "Saved: %1", "Enregistré : %1"};
const LocalText kFilter = {"CSV-Dateien (*.csv)", "CSV files (*.csv)", "Fichiers CSV (*.csv)"};
const LocalText kStatusName = {"Exportstatus", "Export status", "État de l'exportation"};

QString Local(std::int64_t ms, int lang)
{
    const QLocale locale = lang == 0 ? QLocale(QLocale::German) : lang == 2 ? QLocale(QLocale::French) : QLocale(QLocale::English);
    return locale.toString(QDateTime::fromMSecsSinceEpoch(ms), "yyyy-MM-dd HH:mm:ss");
}
}  // namespace

AlarmLogWindow::AlarmLogWindow(int lang, QWidget* parent)
    : QWidget(parent),
      language_(std::clamp(lang, 0, 2)),
      table_(new QTableView(this)),
      model_(new QStandardItemModel(0, 7, this)),
      exportButton_(new QPushButton(this)),
      status_(new QLabel(this))
{
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setTabKeyNavigation(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);
    exportButton_->setAutoDefault(false);
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportCsv(); });
    status_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(status_, 1);
    row->addWidget(exportButton_);
    layout->addLayout(row);
    resize(760, 360);
    retranslate(language_);
}

void AlarmLogWindow::retranslate(int lang)
{
    language_ = std::clamp(lang, 0, 2);
    setWindowTitle(Tr(kTitle, language_));
    table_->setAccessibleName(Tr(kTitle, language_));
    for (int c = 0; c < 7; ++c) model_->setHeaderData(c, Qt::Horizontal, Tr(kColumns[c], language_));
    exportButton_->setText(Tr(kExport, language_));
    exportButton_->setAccessibleName(Tr(kExportHelp, language_));
    exportButton_->setToolTip(Tr(kExportHelp, language_));
    status_->setAccessibleName(Tr(kStatusName, language_));
    fill();
}

void AlarmLogWindow::setEntries(std::vector<AlarmLogEntry> entries)
{
    entries_ = std::move(entries);
    fill();
}

void AlarmLogWindow::fill()
{
    model_->setRowCount(0);
    const QLocale locale = language_ == 0 ? QLocale(QLocale::German) : language_ == 2 ? QLocale(QLocale::French) : QLocale(QLocale::English);
    for (const AlarmLogEntry& e : entries_) {
        QList<QStandardItem*> row;
        row << new QStandardItem(QString::fromUtf8(e.instrument.substr(0, Store::kMaxText)))
            << new QStandardItem(QString::fromUtf8(e.kind.substr(0, Store::kMaxText)))
            << new QStandardItem(Local(e.startUtcMs, language_))
            << new QStandardItem(e.endUtcMs ? Local(*e.endUtcMs, language_) : Tr(kRunning, language_))
            << new QStandardItem(locale.toString(e.peak, 'f', 2))
            << new QStandardItem(e.acknowledgedUtcMs ? Local(*e.acknowledgedUtcMs, language_) : Tr(kNotYet, language_))
            << new QStandardItem(QString::fromUtf8(e.site.substr(0, Store::kMaxText)));
        model_->appendRow(row);
    }
    table_->resizeColumnsToContents();
}

bool AlarmLogWindow::exportCsv(const QString& chosen)
{
    if (chosen.isEmpty()) {
        ChooseFileToSave(this, Tr(kExport, language_).remove(" …"), QString(), Tr(kFilter, language_),
                         [this](const QString& path) { exportCsv(path); });
        return false;
    }
    const QString path = chosen;
    TextExport job(path.toStdString(), AlarmLogCsv(entries_, language_));
    const bool ok = job.step() == ExportStatus::Done;
    status_->setText(ok ? Tr(kSaved, language_).replace("%1", path) : QString::fromStdString(job.errorText(language_)));
    return ok;
}

QString AlarmLogWindow::statusText() const { return status_->text(); }

}  // namespace quorel::history
