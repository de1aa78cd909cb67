#include "alarms/ui/beep_sound.h"

#include <QApplication>

namespace quorel::alarms {

BeepSound::BeepSound(int intervalMs, QObject* parent) : QObject(parent)
{
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &BeepSound::beep);
}

void BeepSound::setRinging(bool ringing)
{
    if (ringing == timer_.isActive()) return;
    if (ringing) {
        beep();
        timer_.start();
    } else {
        timer_.stop();
    }
}

void BeepSound::beep()
{
    ++beeps_;
    QApplication::beep();
}

}  // namespace quorel::alarms
