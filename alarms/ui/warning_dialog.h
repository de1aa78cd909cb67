// Settings → Warning…: the group [Warning], every value with its bounds,
// labelled in the three languages and usable by keyboard and screen reader.
#pragma once

#include <QDialog>

#include <vector>

#include "alarms/warning_config.h"

class QCheckBox;
class QDoubleSpinBox;

namespace quorel::alarms {

class WarningSettingsDialog : public QDialog {
    Q_OBJECT
public:
    WarningSettingsDialog(const WarningConfig& config, int lang, QWidget* parent = nullptr);
    // The values as edited.
    WarningConfig config() const;

private:
    WarningConfig base_;
    QCheckBox* enabled_;
    std::vector<QDoubleSpinBox*> numbers_;  // in WarningParams() order
};

}  // namespace quorel::alarms
