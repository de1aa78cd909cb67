// The alarm log as a table: instrument, kind, start, end, peak and
// acknowledgement, with a CSV export.
#pragma once

#include "history/store.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class QStandardItemModel;

namespace quorel::history {

class AlarmLogWindow : public QWidget {
    Q_OBJECT
public:
    AlarmLogWindow(int lang, QWidget* parent = nullptr);

    void retranslate(int lang);
    // Shows `entries` (e.g. Store::alarms of an instrument and period).
    void setEntries(std::vector<AlarmLogEntry> entries);
    const std::vector<AlarmLogEntry>& entries() const { return entries_; }
    // Writes the shown entries as CSV; with an empty path a file chooser
    // asks (false until it is answered). False when writing failed (the
    // window shows why).
    bool exportCsv(const QString& path = {});
    QString statusText() const;
    QTableView* table() const { return table_; }

private:
    void fill();

    int language_;
    std::vector<AlarmLogEntry> entries_;
    QTableView* table_;
    QStandardItemModel* model_;
    QPushButton* exportButton_;
    QLabel* status_;
};

}  // namespace quorel::history
