// The console's alarms beside the alarm banner: which site and station
// alarms are active, since when, whether acknowledged, with their own
// ACKNOWLEDGE button. Spelt out in words, in the colour of its level (the
// site warning's or a station alarm's); its holder hides it while
// summary() is empty (alarmStateChanged tells when that changes).
#pragma once

#include <QFrame>

#include <functional>

#include "console/site.h"

class QLabel;
class QPushButton;

namespace quorel::console {

class SiteAlarmStrip : public QFrame, public SiteAlarmListener {
    Q_OBJECT
public:
    // Listens to `site` until destroyed.
    SiteAlarmStrip(SiteConsole& site, int lang, QWidget* parent = nullptr);
    ~SiteAlarmStrip() override;

    void retranslate(int lang);
    QString summary() const;  // "Site: Site warning: 3 stations …" or empty
    QPushButton* acknowledgeButton() const { return acknowledge_; }
    void setClock(std::function<HostTime()> clock) { clock_ = std::move(clock); }

    void siteAlarmStarted(const SiteAlarmEvent&) override { refresh(); }
    void siteAlarmCleared(const SiteAlarmEvent&) override { refresh(); }
    void siteAlarmChanged(const SiteAlarmEvent&) override { refresh(); }

signals:
    void alarmStateChanged();

private:
    void refresh();

    SiteConsole& site_;
    int language_;
    std::function<HostTime()> clock_ = NowHostTime;
    QLabel* text_;
    QPushButton* acknowledge_;
    QString shown_;
};

}  // namespace quorel::console
