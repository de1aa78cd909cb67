#include "alarms/alarm_announcer.h"

namespace quorel::alarms {

AlarmAnnouncer::AlarmAnnouncer(AlarmEngine& engine, AlarmNotifier* notifier, AlarmSound* sound, int lang)
    : engine_(engine), notifier_(notifier), sound_(sound), language_(lang)
{
    engine_.addListener(this);
    updateSound();
}

AlarmAnnouncer::~AlarmAnnouncer()
{
    engine_.removeListener(this);
    if (ringing_ && sound_ != nullptr) sound_->setRinging(false);
}

void AlarmAnnouncer::alarmStarted(const AlarmEvent& event)
{
    if (const std::optional<AlarmKind> kind = KindFromKey(event.kind)) {
        const int slot = KindIndex(*kind);
        reason_[slot] = ReasonOf(engine_.state(*kind));
        announced_[slot] = notifier_ != nullptr && engine_.config().desktopNotifications;
        if (announced_[slot]) notifier_->started(slot, StartNotice(*kind, event, reason_[slot], language_));
    }
    updateSound();
}

void AlarmAnnouncer::alarmCleared(const AlarmEvent& event)
{
    if (const std::optional<AlarmKind> kind = KindFromKey(event.kind)) {
        const int slot = KindIndex(*kind);
        // An end without its start (notifications switched on meanwhile) is
        // still worth telling; with them switched off, nothing is.
        if (notifier_ != nullptr && (announced_[slot] || engine_.config().desktopNotifications))
            notifier_->ended(slot, EndNotice(*kind, event, reason_[slot], language_));
        announced_[slot] = false;
    }
    updateSound();
}

void AlarmAnnouncer::alarmAcknowledged(const AlarmEvent&)
{
    updateSound();
}

void AlarmAnnouncer::alarmConfigChanged()
{
    updateSound();
}

void AlarmAnnouncer::updateSound()
{
    const bool ringing = engine_.config().sound && engine_.anyUnacknowledged();
    if (ringing == ringing_) return;
    ringing_ = ringing;
    if (sound_ != nullptr) sound_->setRinging(ringing);
}

}  // namespace quorel::alarms
