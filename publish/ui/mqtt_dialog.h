// The desktop's MQTT publishing settings dialog. Writes group [Mqtt] of the
// given QSettings on OK; the password only goes to the PasswordStore.
#pragma once

#include <QDialog>
#include <QSettings>

#include "publish/config.h"
#include "publish/password_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace quorel::publish {

class MqttSettingsDialog : public QDialog {
    Q_OBJECT
public:
    MqttSettingsDialog(int language, QSettings& settings, PasswordStore& passwords, QWidget* parent = nullptr);

    // The values as they stand in the fields (no password).
    MqttConfig values() const;

private:
    void save();
    void showMessage(const std::string& text);

    int language_;
    QSettings& settings_;
    PasswordStore& passwords_;
    QCheckBox* enabled_;
    QLineEdit* broker_;
    QLineEdit* prefix_;
    QLineEdit* station_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* caFile_;
    QSpinBox* interval_;
    QCheckBox* homeAssistant_;
    QComboBox* protocol_;
    QLabel* message_;
    bool saving_ = false;
};

}  // namespace quorel::publish
