// Tells the operator outside the window: a desktop notification when an
// alarm starts, replaced by another when it ends, and a sound while an alarm
// is active and not yet acknowledged. The means sit behind two small
// interfaces (the desktop ones are ui/desktop_notifier.h and
// ui/beep_sound.h); both must return at once.
#pragma once

#include "alarms/alarm_engine.h"
#include "alarms/alarm_texts.h"
#include "alarms/warning_engine.h"

namespace quorel::alarms {

class AlarmNotifier {
public:
    virtual ~AlarmNotifier() = default;
    // An alarm of `slot` (one per kind) started: urgent, it stays until
    // ended() of the same slot replaces it.
    virtual void started(int slot, const Notice& notice) = 0;
    // It ended: replaces the start's notification, of normal urgency.
    virtual void ended(int slot, const Notice& notice) = 0;
};

class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    virtual void setRinging(bool ringing) = 0;
};

class AlarmAnnouncer : public AlarmListener {
public:
    // Either means may be null. Listens to `engine` until destroyed.
    AlarmAnnouncer(AlarmEngine& engine, AlarmNotifier* notifier, AlarmSound* sound, int lang);
    ~AlarmAnnouncer() override;
    AlarmAnnouncer(const AlarmAnnouncer&) = delete;
    AlarmAnnouncer& operator=(const AlarmAnnouncer&) = delete;

    void retranslate(int lang) { language_ = lang; }
    bool ringing() const { return ringing_; }

    void alarmStarted(const AlarmEvent& event) override;
    void alarmCleared(const AlarmEvent& event) override;
    void alarmAcknowledged(const AlarmEvent& event) override;
    void alarmConfigChanged() override;

private:
    void updateSound();

    AlarmEngine& engine_;
    AlarmNotifier* notifier_;
    AlarmSound* sound_;
    int language_;
    bool ringing_ = false;
    // Per kind: a start was announced (its end replaces it), and whether
    // the station's alarm began with the link lost (the engine forgets that
    // when it clears).
    bool announced_[ALARM_KIND_COUNT] = {};
    StationReason reason_[ALARM_KIND_COUNT] = {};
};

// The sound of the lightning warning: it rings from each rise to a warning
// (level 2) until the operator silences it or the warning ends, while the
// alarms' sound is on ([Alarms] sound). A watch is shown, not rung.
class WarningSound : public WarningListener, public AlarmListener {
public:
    // `sound` may be null. Listens to both engines until destroyed.
    WarningSound(WarningEngine& warning, AlarmEngine& alarms, AlarmSound* sound);
    ~WarningSound() override;
    WarningSound(const WarningSound&) = delete;
    WarningSound& operator=(const WarningSound&) = delete;

    void silence();
    bool ringing() const { return ringing_; }

    void warningChanged(const WarningChange& change) override;
    void alarmConfigChanged() override;

private:
    void set(bool ringing);

    WarningEngine& warning_;
    AlarmEngine& alarms_;
    AlarmSound* sound_;
    bool ringing_ = false;
};

}  // namespace quorel::alarms
