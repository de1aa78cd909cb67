// Tells the operator outside the window: a desktop notification when an
// alarm starts or clears, and a sound while an alarm is active and not yet
// acknowledged. The means sit behind two small interfaces (the desktop ones
// are desktop_notifier.h and beep_sound.h); both must return at once.
#pragma once

#include <QString>

#include "alarms/alarm_engine.h"

namespace quorel::alarms {

class AlarmNotifier {
public:
    virtual ~AlarmNotifier() = default;
    virtual void show(const QString& summary, const QString& body) = 0;
};

class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    virtual void setRinging(bool ringing) = 0;
};

class AlarmAnnouncer : public AlarmListener {
public:
    // Either means may be null. Listens to `engine` until destroyed.
    AlarmAnnouncer(AlarmEngine& engine, AlarmNotifier* notifier, AlarmSound* sound, int language);
    ~AlarmAnnouncer() override;
    AlarmAnnouncer(const AlarmAnnouncer&) = delete;
    AlarmAnnouncer& operator=(const AlarmAnnouncer&) = delete;

    void retranslate(int language) { language_ = language; }
    bool ringing() const { return ringing_; }

    void alarmStarted(const AlarmEvent& event) override;
    void alarmCleared(const AlarmEvent& event) override;
    void alarmAcknowledged(const AlarmEvent& event) override;
    void alarmConfigChanged() override;

private:
    void announce(const QString& summary, const AlarmEvent& event);
    void updateSound();

    AlarmEngine& engine_;
    AlarmNotifier* notifier_;
    AlarmSound* sound_;
    int language_;
    bool ringing_ = false;
};

}  // namespace quorel::alarms
