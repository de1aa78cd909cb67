// The desktop notifier on a private session bus with a stand-in notification
// service: the Notify call and its arguments; and no call at all without a
// bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

#include "alarms/desktop_notifier.h"

namespace {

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
        calls.push_back({app, icon, summary, body, replaces, actions, hints, timeout});
        return static_cast<uint>(calls.size());
    }
};

class Notifier : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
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
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent-quorel-test"));
    quorel::alarms::DesktopNotifier notifier;
    EXPECT_FALSE(notifier.available());
    notifier.show(QStringLiteral("Quorel: ALARM"), QStringLiteral("nobody listens"));
}

TEST_F(Notifier, SendsNotifyWithoutWaitingForTheAnswer)
{
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForStarted(10000)) << "dbus-daemon is not installed";
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QByteArray address = daemon.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    {
        FakeNotifications service;
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        quorel::alarms::DesktopNotifier notifier;
        ASSERT_TRUE(notifier.available());
        notifier.show(QStringLiteral("Quorel: ALARM"), QStringLiteral("High field (negative) — since 12:00:00"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.calls.empty(); }, 10000));
        const FakeNotifications::Call& call = service.calls.front();
        EXPECT_EQ(call.app, QStringLiteral("Quorel"));
        EXPECT_EQ(call.replaces, 0u);
        EXPECT_EQ(call.summary, QStringLiteral("Quorel: ALARM"));
        EXPECT_EQ(call.body, QStringLiteral("High field (negative) — since 12:00:00"));
        EXPECT_TRUE(call.actions.isEmpty());
        EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), 2);
        EXPECT_EQ(call.timeout, -1);
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    }
    daemon.terminate();
    daemon.waitForFinished(10000);
}

}  // namespace

#include "alarms_notifier_test.moc"
