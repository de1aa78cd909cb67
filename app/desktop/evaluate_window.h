// View → Evaluate the warning…: the recorded history replayed through the
// alarms (the current settings, and the fixed rule "|E| >= 1 kV/m starts,
// 15 min below ends") and scored against a lightning file the operator
// chooses, in a table. The replay runs in bounded steps from a zero timer
// on the main thread, so the poll goes on; Cancel keeps nothing.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "alarms/alarm_config.h"
#include "alarms/warning_config.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace quorel::evaluation {
class Evaluation;
}

class EvaluateWindow : public QDialog {
public:
    // Readings per timer tick: a few milliseconds of work.
    static constexpr int STEP_READINGS = 20'000;

    EvaluateWindow(std::string databasePath, QWidget* parent = nullptr);
    ~EvaluateWindow() override;

    // The settings evaluated as "current settings" (taken at each start).
    void setCurrentConfig(const quorel::alarms::AlarmConfig& config) { current_ = config; }
    void setCurrentWarning(const quorel::alarms::WarningConfig& config) { currentWarning_ = config; }
    void setLightningFile(const QString& path);
    // A lightning-location network's flashes replayed with the readings; empty: none.
    void setNetworkFile(const QString& path);
    void retranslate(int lang);

    // Starts (or restarts) the evaluation; false when the lightning or the network file is refused.
    bool start();
    void cancel();
    bool running() const;

    QTableWidget* table() const { return table_; }
    QLabel* status() const { return status_; }
    QProgressBar* progress() const { return progress_; }
    QDoubleSpinBox* radius() const { return radius_; }

    // The fixed rule as an alarm set-up of the same engine.
    static quorel::alarms::AlarmConfig FixedRule();

private:
    void tick();
    void finish();
    void showStatus(const std::string& text);

    std::string databasePath_;
    quorel::alarms::AlarmConfig current_;
    quorel::alarms::WarningConfig currentWarning_;
    std::unique_ptr<quorel::evaluation::Evaluation> evaluation_;
    std::string reference_ = "none";
    int lang_ = 1;

    QLabel* lightningLabel_;
    QLineEdit* lightning_;
    QPushButton* choose_;
    QPushButton* clearLightning_;
    QLabel* networkLabel_;
    QLineEdit* network_;
    QPushButton* chooseNetwork_;
    QPushButton* clearNetwork_;
    QLabel* radiusLabel_;
    QDoubleSpinBox* radius_;
    QPushButton* run_;
    QPushButton* cancel_;
    QProgressBar* progress_;
    QLabel* status_;
    QTableWidget* table_;
    QTimer* timer_;
};
