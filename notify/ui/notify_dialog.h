// Settings → Notifications…: the group [Notify] of the desktop's settings,
// with a Send test button that shows each channel's result. Writes the
// group on OK when every value is taken; a refused value is named and OK
// waits.
#pragma once

#include <QDialog>
#include <QSettings>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "notify/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quorel::notify {

// Sends a test message through the channels of [Notify] in the settings
// file at `candidate` (the dialog's values); one line per channel, or why
// nothing was sent. Called in a thread of its own: it may wait on the
// network.
using TestSender = std::function<std::vector<std::string>(const std::string& candidate)>;

class NotifySettingsDialog : public QDialog {
    Q_OBJECT
public:
    NotifySettingsDialog(int language, QSettings& settings, TestSender sendTest, QWidget* parent = nullptr);
    ~NotifySettingsDialog() override;

    void accept() override;
    // What the last check or test said (also shown in the dialog).
    QString message() const;

private:
    // The fields into [Notify] of `target`.
    void write(QSettings& target) const;
    // The fields as the program would read them; false with the refused
    // values shown.
    bool check();
    void sendTest();
    void showLines(const std::vector<std::string>& lines);

    int language_;
    QSettings& settings_;
    TestSender sendTest_;
    QLineEdit* ntfyUrl_;
    QLineEdit* tokenFile_;
    QLineEdit* webhooks_;
    QLineEdit* caFile_;
    QSpinBox* heartbeat_;
    std::array<QCheckBox*, kSendGroupCount> send_{};
    QPushButton* testButton_;
    QLabel* message_;
    QTemporaryDir folder_;
    std::thread test_;
};

}  // namespace quorel::notify
