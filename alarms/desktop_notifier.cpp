#include "alarms/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace quorel::alarms {

DesktopNotifier::DesktopNotifier()
{
    // Only a bus that is already there: asking for the session bus without
    // one may launch a bus daemon, which is not ours to start.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool busKnown = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                          (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")));
    available_ = busKnown && QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifier::show(const QString& summary, const QString& body)
{
    if (!available_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2)));  // critical
    call << QStringLiteral("Quorel") << static_cast<uint>(0) << QStringLiteral("dialog-warning") << summary << body
         << QStringList() << hints << static_cast<int>(-1);
    QDBusConnection::sessionBus().send(call);  // the answer (an id or an error) is not awaited
}

}  // namespace quorel::alarms
