// The operator's choice of how long the history keeps its rows: the days of
// summaries and the days of every reading, as [History] keepDays and
// fullRateDays hold them.
#pragma once

#include <QDialog>

class QLabel;
class QSettings;
class QPushButton;
class QSpinBox;

namespace quorel::history {

class RetentionDialog : public QDialog {
    Q_OBJECT
public:
    RetentionDialog(int keepDays, int fullRateDays, int lang, QWidget* parent = nullptr);

    int keepDays() const;
    int fullRateDays() const;

private:
    void retranslate(int lang);

    QSpinBox* keep_ = nullptr;
    QSpinBox* full_ = nullptr;
    QLabel* keepLabel_ = nullptr;
    QLabel* fullLabel_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Writes the two keys into the group [History] of `settings`.
void SaveRetentionSettings(QSettings& settings, int keepDays, int fullRateDays);

}  // namespace quorel::history
