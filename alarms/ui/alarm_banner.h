// The alarm banner of the main panel: which alarms are active, since when,
// their peaks and whether acknowledged, with the ACKNOWLEDGE button. The
// state is spelt out in words and symbols, not colour alone, and screen
// readers hear each change (name, description and value events).
#pragma once

#include <QFrame>

#include <functional>

#include "alarms/alarm_engine.h"

class QLabel;
class QPushButton;

namespace quorel::alarms {

class AlarmBanner : public QFrame, public AlarmListener {
    Q_OBJECT
public:
    // Listens to `engine` until destroyed; ACKNOWLEDGE acknowledges there.
    AlarmBanner(AlarmEngine& engine, int lang, QWidget* parent = nullptr);
    ~AlarmBanner() override;

    void retranslate(int lang);
    // "ALARM: High field (negative), Discharge" or "No alarm" ("No alarm of
    // the instrument" while other alarms are active).
    QString summary() const;
    // Alarms outside the engine (the site's) are active and shown beside the
    // banner: without an alarm of its own the banner does not say "No alarm".
    void setOtherAlarmsActive(bool active);
    QString details() const;
    QPushButton* acknowledgeButton() const { return acknowledge_; }
    // The time stamp of an acknowledgement (tests pin it).
    void setClock(std::function<HostTime()> clock) { clock_ = std::move(clock); }

    void alarmStarted(const AlarmEvent&) override { refresh(); }
    void alarmCleared(const AlarmEvent&) override { refresh(); }
    void alarmPeakUpdated(const AlarmEvent&) override { refresh(); }
    void alarmAcknowledged(const AlarmEvent&) override { refresh(); }
    void alarmConfigChanged() override { refresh(); }

signals:
    // The alarms changed: the window title's suffix (WindowTitleSuffix) may have.
    void alarmStateChanged();

private:
    void refresh();

    AlarmEngine& engine_;
    int language_;
    bool othersActive_ = false;
    std::function<HostTime()> clock_ = NowHostTime;
    QLabel* title_;
    QLabel* details_;
    QPushButton* acknowledge_;
    QString shownSummary_, shownDetails_;
};

}  // namespace quorel::alarms
