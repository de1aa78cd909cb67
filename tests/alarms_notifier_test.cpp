// The desktop notifier on a private session bus with a stand-in notification
// service: the Notify calls and their arguments (a start is critical, its end
// replaces it with normal urgency); and no call at all without a bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

#include "alarms/ui/desktop_notifier.h"

namespace {

// Checks which Notify calls a DesktopNotifier makes by letting them travel over a real bus to a
// recording object in the same process. The slot stores the arguments and answers with an id, and
// the test reads the stored list once enough calls have arrived. The tests share one application
// object and the process environment, so their order matters: the case without a bus comes first,
// and the other then starts a daemon and publishes its address before it builds its notifier.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, icon, summary, body;
        uint replaces = 0;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        // The order follows the fields of Call, not the parameters. The four strings share one
        // type, so a swap among them would compile and only show up in the comparisons below.
        calls.push_back({app, icon, summary, body, replaces, actions, hints, timeout});
        // Taken after the push, so the first answer is 1. An id of 0 is no use here, because a
        // replaces value of 0 means that nothing is replaced.
        return static_cast<uint>(calls.size());
    }
};

class Notifier : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps references to argc and argv for its whole life, so these are
        // static and outlive this function.
        static int argc = 1;
        static char name[] = "alarms_notifier_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) app = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* app = nullptr;
};

// First: the session bus connection, once made, stays for the process.
TEST_F(Notifier, WithoutASessionBusNothingIsSent)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Clearing the address is not enough, since the D-Bus library can also find a session bus
    // through a socket in the runtime directory.
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent-quorel-test"));
    quorel::alarms::DesktopNotifier notifier;
    EXPECT_FALSE(notifier.available());
    notifier.started(0, {"Quorel: High negative field", "nobody listens"});
    notifier.ended(0, {"Quorel: High negative field over", "nobody listens"});
}

TEST_F(Notifier, EndReplacesItsStartWithNormalUrgency)
{
    // Should an ASSERT below return early, the destructor of QProcess kills the daemon.
    QProcess daemon;
    // With --nofork the daemon stays the direct child, so terminate() reaches it. The printed
    // address is the line read from its output below.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForStarted(10000)) << "dbus-daemon is not installed";
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QByteArray address = daemon.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    {
        // Declared first in this inner block, so it is destroyed after the connection and the
        // notifier, and all three are gone before the daemon is stopped.
        FakeNotifications service;
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake"));
        ASSERT_TRUE(bus.isConnected());
        // The object is exported before the name is claimed, so nobody can find the service
        // without its Notify slot.
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        quorel::alarms::DesktopNotifier notifier;
        ASSERT_TRUE(notifier.available());
        // The first end comes before the answer to its start has arrived;
        // the second after.
        notifier.started(0, {"Quorel: High negative field", "-2.30 kV/m since 12:00:00"});
        notifier.started(4, {"Quorel: Link to the instrument lost", "since 12:00:01"});
        notifier.ended(0, {"Quorel: High negative field over", "peak -2.45 kV/m, from 12:00:00 to 12:05:00"});
        // qWaitFor runs the event loop while it waits. The slot lives in this thread, so a plain
        // blocking wait would never let the calls arrive.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() >= 3; }, 10000));
        notifier.ended(4, {"Quorel: Link back or instrument closed", "link lost from 12:00:01 to 12:03:00"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() >= 4; }, 10000));
        ASSERT_EQ(service.calls.size(), 4u);

        struct Expected {
            const char* summary;
            uint replaces;  // the stand-in answers 1, 2, ... in the order of the calls
            int urgency;
        };
        // The starts are calls 1 and 2 and are answered with those ids, so the end of alarm 0 must
        // carry 1 and the end of alarm 4 must carry 2. Urgency 2 is critical, 1 is normal.
        const Expected expected[] = {{"Quorel: High negative field", 0, 2},
                                     {"Quorel: Link to the instrument lost", 0, 2},
                                     {"Quorel: High negative field over", 1, 1},
                                     {"Quorel: Link back or instrument closed", 2, 1}};
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const FakeNotifications::Call& call = service.calls[i];
            EXPECT_EQ(call.app, QStringLiteral("Quorel"));
            EXPECT_EQ(call.summary, QString::fromUtf8(expected[i].summary));
            EXPECT_EQ(call.replaces, expected[i].replaces);
            // A missing hint converts to 0, which matches no row, so leaving the urgency out fails
            // too.
            EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), expected[i].urgency);
            EXPECT_TRUE(call.actions.isEmpty());
            // A timeout of -1 leaves the display time to the notification service.
            EXPECT_EQ(call.timeout, -1);
        }
        EXPECT_EQ(service.calls[2].body, QStringLiteral("peak -2.45 kV/m, from 12:00:00 to 12:05:00"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    }
    daemon.terminate();
    daemon.waitForFinished(10000);
}

}  // namespace

#include "alarms_notifier_test.moc"
