// The lightning warning's line in the main window: the level and its reason,
// the flashes of the last 10 minutes with the nearest estimate, and the time
// to the all-clear. Words and symbols carry the level, colour only adds to
// them; screen readers hear each change. refresh() from the host's pass
// keeps the countdown current.
#pragma once

#include <QFrame>

#include "alarms/alarm_announcer.h"
#include "alarms/warning_engine.h"

class QLabel;
class QPushButton;

namespace quorel::alarms {

class WarningBanner : public QFrame, public WarningListener {
    Q_OBJECT
public:
    // Listens to `engine` until destroyed.
    WarningBanner(WarningEngine& engine, int lang, QWidget* parent = nullptr);
    ~WarningBanner() override;

    void retranslate(int lang);
    // The warning's sound: while it rings the line offers to silence it.
    void setSound(WarningSound* sound);
    QPushButton* silenceButton() const { return silence_; }
    void refresh();
    QString summary() const;
    QString details() const;

    void warningChanged(const WarningChange&) override { refresh(); }
    void flashDetected(const Flash&) override { refresh(); }

signals:
    // The level changed: the window title may have.
    void levelChanged(int level);

private:
    WarningEngine& engine_;
    int language_;
    int shownLevel_ = -1;
    QLabel* title_;
    QLabel* details_;
    QPushButton* silence_;
    WarningSound* sound_ = nullptr;
    QString shownSummary_, shownDetails_;
};

}  // namespace quorel::alarms
