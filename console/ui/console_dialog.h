// Settings → Console…: the keys of group [Console].
#pragma once

#include <QDialog>

#include "console/settings.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace quorel::console {

class ConsoleDialog : public QDialog {
    Q_OBJECT
public:
    ConsoleDialog(const ConsoleSettings& current, int lang, QWidget* parent = nullptr);
    ConsoleSettings values() const;

    QCheckBox* enabledBox() const { return enabled_; }
    QLineEdit* prefixEdit() const { return prefix_; }
    QCheckBox* siteWarningBox() const { return siteWarning_; }
    QSpinBox* stationsBox() const { return stations_; }
    QSpinBox* staleBox() const { return stale_; }
    QDialogButtonBox* buttons() const { return buttons_; }

private:
    void check();

    int language_;
    QCheckBox* enabled_;
    QLineEdit* prefix_;
    QLabel* problem_;
    QCheckBox* siteWarning_;
    QSpinBox* stations_;
    QSpinBox* stale_;
    QDialogButtonBox* buttons_;
};

}  // namespace quorel::console
