#include "alarms/alarm_announcer.h"

#include <QDateTime>

#include "alarms/alarm_texts.h"

namespace quorel::alarms {

AlarmAnnouncer::AlarmAnnouncer(AlarmEngine& engine, AlarmNotifier* notifier, AlarmSound* sound, int language)
    : engine_(engine), notifier_(notifier), sound_(sound), language_(language)
{
    engine_.addListener(this);
    updateSound();
}

AlarmAnnouncer::~AlarmAnnouncer()
{
    engine_.removeListener(this);
    if (ringing_ && sound_ != nullptr) sound_->setRinging(false);
}

void AlarmAnnouncer::announce(const QString& summary, const AlarmEvent& event)
{
    if (notifier_ == nullptr || !engine_.config().desktopNotifications) return;
    const std::optional<AlarmKind> kind = KindFromKey(event.kind);
    if (!kind) return;
    AlarmState state;
    state.sinceUtcMs = event.startUtcMs;
    state.peak = event.peak;
    state.linkLost = *kind == AlarmKind::Station && engine_.state(*kind).linkLost;
    const QString since = QDateTime::fromMSecsSinceEpoch(event.startUtcMs).toString(QStringLiteral("HH:mm:ss"));
    QString body = KindName(*kind, language_) + QStringLiteral(" — ") + Tr(Text::Since, language_).arg(since) +
                   QStringLiteral(" — ") + PeakText(*kind, state, language_);
    if (!event.instrument.empty()) body += QStringLiteral(" — ") + QString::fromStdString(event.instrument);
    notifier_->show(summary, body);
}

void AlarmAnnouncer::alarmStarted(const AlarmEvent& event)
{
    announce(QStringLiteral("Quorel: ") + Tr(Text::Alarm, language_), event);
    updateSound();
}

void AlarmAnnouncer::alarmCleared(const AlarmEvent& event)
{
    announce(QStringLiteral("Quorel: ") + Tr(Text::Cleared, language_), event);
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
