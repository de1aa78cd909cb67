// The alarm settings dialog: every alarm's switch and values, checked as they
// are typed (the message names the field), keyboard usable, three languages.
#pragma once

#include <QDialog>

#include <map>
#include <string>
#include <vector>

#include "alarms/alarm_config.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorel::alarms {

class AlarmSettingsDialog : public QDialog {
    Q_OBJECT
public:
    AlarmSettingsDialog(const AlarmConfig& config, int lang, QWidget* parent = nullptr);

    void retranslate(int lang);
    // The values shown; after accept() they are all valid.
    AlarmConfig config() const;
    // The problems of the values as typed now, in the table's order.
    std::vector<Issue> issues() const;

    QLineEdit* editFor(const std::string& key) const;
    QCheckBox* switchFor(const std::string& key) const;
    QLabel* problemsLabel() const { return problems_; }

public slots:
    // Closes only with valid values; else shows the problems and puts the
    // focus on the first field named.
    void accept() override;

private:
    struct NumberRow {
        const NumberParam* param;
        QLabel* label;
        QLineEdit* edit;
        QLabel* unit;
        QLabel* marker;  // "invalid" beside a refused value: not colour alone
    };
    struct SwitchRow {
        const SwitchParam* param;
        QCheckBox* box;
    };

    void recheck();
    QString rangeText(const NumberParam& param) const;

    AlarmConfig config_;
    int language_;
    std::vector<NumberRow> numbers_;
    std::vector<SwitchRow> switches_;
    std::map<int, QGroupBox*> groups_;  // by kind index; -1: all alarms
    QLabel* problems_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QString problemsShown_;
};

}  // namespace quorel::alarms
