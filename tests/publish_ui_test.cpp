// The MQTT settings dialog (offscreen) and the secret-store wrapper.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <map>

#include "publish/desktop_settings.h"
#include "publish/keychain/keychain_store.h"
#include "publish/texts.h"
#include "publish/ui/mqtt_dialog.h"

namespace qp = quorel::publish;

namespace {

// Answers through the event loop, like the real store.
class FakeStore : public qp::PasswordStore {
public:
    void readPassword(const std::string& account, ReadDone done) override
    {
        auto it = stored.find(account);
        std::optional<qp::Secret> value;
        if (it != stored.end())
            value = it->second;
        QMetaObject::invokeMethod(qApp, [done, value] { done(value, {}); }, Qt::QueuedConnection);
    }
    void writePassword(const std::string& account, const qp::Secret& password, WriteDone done) override
    {
        ++writes;
        if (failWith.empty())
            stored[account] = password;
        QMetaObject::invokeMethod(qApp, [done, e = failWith] { done(e); }, Qt::QueuedConnection);
    }
    void removePassword(const std::string& account, WriteDone done) override
    {
        stored.erase(account);
        QMetaObject::invokeMethod(qApp, [done] { done({}); }, Qt::QueuedConnection);
    }
    std::map<std::string, qp::Secret> stored;
    std::string failWith;
    int writes = 0;
};

bool Wait(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class Dialog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "publish_ui_test";
        static char* argv[] = {name, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
    }
    template <typename T>
    T* field(qp::MqttSettingsDialog& d, const char* name)
    {
        auto* w = d.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void fill(qp::MqttSettingsDialog& d, const char* broker, const char* password)
    {
        field<QCheckBox>(d, "mqttEnabled")->setChecked(true);
        field<QLineEdit>(d, "mqttBroker")->setText(QString::fromLatin1(broker));
        field<QLineEdit>(d, "mqttStation")->setText("bench");
        field<QLineEdit>(d, "mqttUser")->setText("me");
        field<QLineEdit>(d, "mqttPassword")->setText(QString::fromLatin1(password));
        field<QSpinBox>(d, "mqttInterval")->setValue(5);
        field<QComboBox>(d, "mqttProtocol")->setCurrentIndex(1);
        field<QCheckBox>(d, "mqttHomeAssistant")->setChecked(true);
    }
    void ok(qp::MqttSettingsDialog& d)
    {
        field<QDialogButtonBox>(d, "mqttButtons")->button(QDialogButtonBox::Ok)->click();
    }
    std::string fileText() const
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }

    QTemporaryDir dir;
    QString path = dir.filePath("Quorel.conf");
    QSettings settings{path, QSettings::IniFormat};
    FakeStore store;
};

TEST_F(Dialog, SavesSettingsAndPutsThePasswordOnlyInTheStore)
{
    qp::MqttSettingsDialog d(qp::kEnglish, settings, store);
    d.show();
    EXPECT_EQ(field<QLineEdit>(d, "mqttPassword")->echoMode(), QLineEdit::Password);
    fill(d, "mqtt://broker.lan", "hunter2 secret");
    ok(d);
    ASSERT_TRUE(Wait([&] { return d.result() == QDialog::Accepted; }));
    EXPECT_EQ(store.stored.at("mqtt://me@broker.lan:1883").reveal(), "hunter2 secret");
    EXPECT_TRUE(field<QLineEdit>(d, "mqttPassword")->text().isEmpty());
    const qp::MqttConfig saved = qp::LoadDesktopMqttConfig(settings);
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.broker, "mqtt://broker.lan");
    EXPECT_EQ(saved.station, "bench");
    EXPECT_EQ(saved.user, "me");
    EXPECT_EQ(saved.intervalSeconds, 5);
    EXPECT_EQ(saved.protocol, qp::MqttProtocol::V5);
    EXPECT_TRUE(saved.homeAssistant);
    EXPECT_EQ(fileText().find("hunter2"), std::string::npos);

    // Opened again: the values come back, the password field stays empty.
    qp::MqttSettingsDialog again(qp::kEnglish, settings, store);
    EXPECT_EQ(field<QLineEdit>(again, "mqttBroker")->text(), "mqtt://broker.lan");
    EXPECT_TRUE(field<QLineEdit>(again, "mqttPassword")->text().isEmpty());
    // OK with an empty password field keeps the stored one.
    again.show();
    ok(again);
    ASSERT_TRUE(Wait([&] { return again.result() == QDialog::Accepted; }));
    EXPECT_EQ(store.writes, 1);
}

TEST_F(Dialog, RefusedValuesKeepTheDialogOpen)
{
    const struct {
        const char* broker;
        const char* password;
        const char* user;
        const char* store;
        const char* mentions;
    } cases[] = {
        {"http://broker", "", "me", "", "http://broker"},
        {"mqtt://broker:0", "", "me", "", "65535"},
        {"", "", "me", "", "broker"},
        {"mqtt://broker", "pw", "", "", "user name"},
        {"mqtt://broker", "pw", "me", "The password store reports an error.", "password store"},
    };
    for (const auto& c : cases) {
        store.failWith = c.store;
        qp::MqttSettingsDialog d(qp::kEnglish, settings, store);
        d.show();
        fill(d, c.broker, c.password);
        field<QLineEdit>(d, "mqttUser")->setText(QString::fromLatin1(c.user));
        ok(d);
        auto* message = field<QLabel>(d, "mqttMessage");
        ASSERT_TRUE(Wait([&] { return message->isVisible(); })) << c.broker;
        EXPECT_TRUE(message->text().contains(QString::fromLatin1(c.mentions))) << message->text().toStdString();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_TRUE(store.stored.empty());
}

TEST_F(Dialog, ThreeLanguagesAndAccessibleNames)
{
    QStringList titles;
    for (int language : {qp::kGerman, qp::kEnglish, qp::kFrench}) {
        qp::MqttSettingsDialog d(language, settings, store);
        titles << d.windowTitle();
        for (auto* w : d.findChildren<QWidget*>()) {
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QSpinBox*>(w)) {
                if (w->objectName().startsWith("qt_"))
                    continue;  // the parts Qt builds inside a spin box or combo box
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            }
        }
    }
    titles.removeDuplicates();
    EXPECT_EQ(titles.size(), 3);
}

TEST(Keychain, EveryRequestIsAnsweredOnce)
{
    static int argc = 1;
    static char name[] = "publish_ui_test";
    static char* argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
    // Whatever the machine offers (no session bus on a build machine, a
    // keyring on a desktop), each call ends in exactly one answer.
    qp::KeychainPasswordStore keychain(qp::kEnglish, "Quorel test");
    int reads = 0;
    std::string readError;
    keychain.readPassword("mqtt://nobody@127.0.0.1:1", [&](std::optional<qp::Secret> password, std::string error) {
        ++reads;
        readError = error;
        EXPECT_FALSE(password.has_value() && !error.empty());
    });
    ASSERT_TRUE(Wait([&] { return reads > 0; }, 30000));
    int removes = 0;
    keychain.removePassword("mqtt://nobody@127.0.0.1:1", [&](std::string) { ++removes; });
    ASSERT_TRUE(Wait([&] { return removes > 0; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(removes, 1);
}

}  // namespace
