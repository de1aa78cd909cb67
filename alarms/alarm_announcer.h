// Tells the operator outside the window: a desktop notification when an
// alarm starts, replaced by another when it ends, and a sound while an alarm
// is active and not yet acknowledged. The means sit behind two small
// interfaces (the desktop ones are ui/desktop_notifier.h and
// ui/beep_sound.h); both must return at once.
#pragma once

#include <set>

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
    // A level of `slot` rose or changed (the lightning warning): replaces
    // the slot's notification, critical or of normal urgency.
    virtual void raised(int slot, const Notice& notice, bool critical) = 0;
};

// The desktop's one switch for its notifications ([Alarms]
// desktopNotifications of `engine`, read at each call): the instrument's
// alarms, the lightning warning and the site's alarms all go through it.
// While off, no start or rise passes; an end passes for a slot whose start
// did (it replaces that notification) and, while on, for any slot.
class NotificationSwitch : public AlarmNotifier {
public:
    // `notifier` may be null: then nothing passes.
    NotificationSwitch(const AlarmEngine& engine, AlarmNotifier* notifier) : engine_(engine), notifier_(notifier) {}
    bool on() const;
    void started(int slot, const Notice& notice) override;
    void ended(int slot, const Notice& notice) override;
    void raised(int slot, const Notice& notice, bool critical) override;

private:
    const AlarmEngine& engine_;
    AlarmNotifier* notifier_;
    std::set<int> shown_;  // slots whose start or rise passed and has not ended
};

class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    virtual void setRinging(bool ringing) = 0;
};

class AlarmAnnouncer : public AlarmListener {
public:
    // Either means may be null; `notifier` is told of every start and end
    // (a NotificationSwitch decides what is shown). Listens to `engine`
    // until destroyed.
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
    // Per kind: whether the station's alarm began with the link lost (the
    // engine forgets that when it clears).
    StationReason reason_[ALARM_KIND_COUNT] = {};
};

// The lightning warning's notifications in `slot`: a critical one for a
// warning, one of normal urgency for a watch, the all-clear replacing them.
class WarningAnnouncer : public WarningListener {
public:
    // Listens to `engine` until destroyed.
    WarningAnnouncer(WarningEngine& engine, AlarmNotifier& notifier, int slot, int lang);
    ~WarningAnnouncer() override;
    WarningAnnouncer(const WarningAnnouncer&) = delete;
    WarningAnnouncer& operator=(const WarningAnnouncer&) = delete;

    void retranslate(int lang) { language_ = lang; }
    void warningChanged(const WarningChange& change) override;

private:
    WarningEngine& engine_;
    AlarmNotifier& notifier_;
    int slot_;
    int language_;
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
