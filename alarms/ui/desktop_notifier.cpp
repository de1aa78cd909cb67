#include "alarms/ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace quorel::alarms {

namespace {

constexpr uchar URGENCY_NORMAL = 1;
constexpr uchar URGENCY_CRITICAL = 2;

QDBusMessage NotifyCall(const Notice& notice, unsigned replaces, uchar urgency)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
    // -1: the server's own expiry; a critical one stays until replaced.
    call << QStringLiteral("Quorel") << static_cast<uint>(replaces)
         << (urgency == URGENCY_CRITICAL ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information"))
         << QString::fromStdString(notice.summary) << QString::fromStdString(notice.body) << QStringList() << hints
         << static_cast<int>(-1);
    return call;
}

}  // namespace

DesktopNotifier::DesktopNotifier()
{
    // Only a bus that is already there: asking for the session bus without
    // one may launch a bus daemon, which is not ours to start.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool busKnown = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                          (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")));
    available_ = busKnown && QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifier::started(int index, const Notice& notice) { startWith(index, notice, URGENCY_CRITICAL); }

void DesktopNotifier::raised(int index, const Notice& notice, bool critical)
{
    if (!available_ || index < 0) return;
    const uchar urgency = critical ? URGENCY_CRITICAL : URGENCY_NORMAL;
    const auto found = slots_.find(index);
    if (found != slots_.end() && !found->second.waiting && found->second.id != 0) {
        // The server keeps the id of a notification it replaces.
        QDBusConnection::sessionBus().send(NotifyCall(notice, found->second.id, urgency));
        return;
    }
    startWith(index, notice, urgency);
}

void DesktopNotifier::startWith(int index, const Notice& notice, unsigned char urgency)
{
    if (!available_ || index < 0) return;
    Slot& slot = slots_[index];
    const unsigned generation = ++slot.generation;
    slot.id = 0;
    slot.end.reset();
    slot.waiting = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(NotifyCall(notice, 0, urgency)), &answers_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, index, generation](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         Slot& current = slots_[index];
                         if (current.generation != generation) return;  // a later start took the slot
                         const QDBusPendingReply<uint> reply = *done;
                         current.waiting = false;
                         current.id = reply.isValid() ? reply.value() : 0;
                         if (current.end) {
                             const Notice end = *current.end;
                             current.end.reset();
                             sendEnd(current, end);
                         }
                     });
}

void DesktopNotifier::ended(int index, const Notice& notice)
{
    if (!available_ || index < 0) return;
    const auto found = slots_.find(index);
    if (found == slots_.end()) return;  // no start was sent for it
    Slot& slot = found->second;
    if (slot.waiting) {
        slot.end = notice;
        return;
    }
    sendEnd(slot, notice);
}

void DesktopNotifier::sendEnd(Slot& slot, const Notice& notice)
{
    QDBusConnection::sessionBus().send(NotifyCall(notice, slot.id, URGENCY_NORMAL));  // the answer is not awaited
    slot.id = 0;
}

}  // namespace quorel::alarms
