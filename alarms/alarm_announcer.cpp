#include "alarms/alarm_announcer.h"

#include "alarms/warning_texts.h"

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
        if (notifier_ != nullptr) notifier_->started(slot, StartNotice(*kind, event, reason_[slot], language_));
    }
    updateSound();
}

void AlarmAnnouncer::alarmCleared(const AlarmEvent& event)
{
    if (const std::optional<AlarmKind> kind = KindFromKey(event.kind)) {
        const int slot = KindIndex(*kind);
        if (notifier_ != nullptr) notifier_->ended(slot, EndNotice(*kind, event, reason_[slot], language_));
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

bool NotificationSwitch::on() const { return notifier_ != nullptr && engine_.config().desktopNotifications; }

void NotificationSwitch::started(int slot, const Notice& notice)
{
    if (!on()) return;
    shown_.insert(slot);
    notifier_->started(slot, notice);
}

void NotificationSwitch::raised(int slot, const Notice& notice, bool critical)
{
    if (!on()) return;
    shown_.insert(slot);
    notifier_->raised(slot, notice, critical);
}

void NotificationSwitch::ended(int slot, const Notice& notice)
{
    // An end without its start (notifications switched on meanwhile) is
    // still worth telling; with them switched off, only the end of what
    // was shown is.
    const bool shown = shown_.erase(slot) > 0;
    if (notifier_ != nullptr && (shown || on())) notifier_->ended(slot, notice);
}

WarningAnnouncer::WarningAnnouncer(WarningEngine& engine, AlarmNotifier& notifier, int slot, int lang)
    : engine_(engine), notifier_(notifier), slot_(slot), language_(lang)
{
    engine_.addListener(this);
}

WarningAnnouncer::~WarningAnnouncer() { engine_.removeListener(this); }

void WarningAnnouncer::warningChanged(const WarningChange& change)
{
    const Notice notice = WarningNotice(engine_.state(), language_);
    if (change.to <= 0)
        notifier_.ended(slot_, notice);
    else
        notifier_.raised(slot_, notice, change.to >= 2);
}

WarningSound::WarningSound(WarningEngine& warning, AlarmEngine& alarms, AlarmSound* sound)
    : warning_(warning), alarms_(alarms), sound_(sound)
{
    warning_.addListener(this);
    alarms_.addListener(this);
}

WarningSound::~WarningSound()
{
    set(false);
    alarms_.removeListener(this);
    warning_.removeListener(this);
}

void WarningSound::warningChanged(const WarningChange& change)
{
    if (change.to >= 2 && change.from < 2) set(alarms_.config().sound);
    if (change.to < 2) set(false);
}

void WarningSound::alarmConfigChanged()
{
    if (!alarms_.config().sound) set(false);
}

void WarningSound::silence() { set(false); }

void WarningSound::set(bool ringing)
{
    if (ringing == ringing_) return;
    ringing_ = ringing;
    if (sound_ != nullptr) sound_->setRinging(ringing);
}

void AlarmAnnouncer::updateSound()
{
    const bool ringing = engine_.config().sound && engine_.anyUnacknowledged();
    if (ringing == ringing_) return;
    ringing_ = ringing;
    if (sound_ != nullptr) sound_->setRinging(ringing);
}

}  // namespace quorel::alarms
