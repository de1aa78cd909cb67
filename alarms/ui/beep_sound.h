// The alarm sound: the desktop's beep, repeated on a timer while ringing.
#pragma once

#include <QObject>
#include <QTimer>

#include "alarms/alarm_announcer.h"

namespace quorel::alarms {

class BeepSound : public QObject, public AlarmSound {
    Q_OBJECT
public:
    explicit BeepSound(int intervalMs = 2000, QObject* parent = nullptr);
    void setRinging(bool ringing) override;
    bool ringing() const { return timer_.isActive(); }
    int beeps() const { return beeps_; }

private:
    void beep();

    QTimer timer_;
    int beeps_ = 0;
};

}  // namespace quorel::alarms
