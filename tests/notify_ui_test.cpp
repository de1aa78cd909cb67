// Settings → Notifications…: the values go to [Notify] on OK only when the
// program takes them, and Send test shows each channel's result without
// holding up the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "notify/notifier.h"
#include "notify/ui/notify_dialog.h"
#include "tests/support/http_standin.h"

using namespace quorel::notify;

namespace {

constexpr int EN = 1;

// The program's own path from the dialog's values to the channels, without
// a token.
std::vector<std::string> SendThrough(const std::string& candidate)
{
    QSettings file(QString::fromStdString(candidate), QSettings::IniFormat);
    NotifierOptions options;
    options.lang = EN;
    options.station = "desk";
    std::vector<std::string> lines;
    for (const auto& state : SendTest(LoadNotifySettings(file, EN).settings, Token(), options))
        lines.push_back(state.channel + ": " + (state.failing ? state.error : "delivered"));
    return lines;
}

class NotifyDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "notify_ui_test";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
    }
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Quorel.conf"), QSettings::IniFormat};
};

TEST_F(NotifyDialogTest, SendTestShowsEachChannelsResult)
{
    quorel::testing::HttpStandIn hook, gone;
    gone.down();  // its port stays closed
    NotifySettingsDialog dialog(EN, settings, SendThrough);
    dialog.findChild<QLineEdit*>("WEBHOOK_URLS")->setText(
        QString::fromStdString(hook.url("/a") + " " + gone.url("/closed")));
    auto* button = dialog.findChild<QPushButton*>("SEND_TEST");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled());  // the window goes on while the test waits
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 20000);
    EXPECT_EQ(dialog.message().toStdString(), "webhook 1: delivered\nwebhook 2: server not reachable");
    ASSERT_EQ(hook.requests().size(), 1u);
    EXPECT_EQ(hook.requests()[0].body.rfind("{\"event\":\"test\",\"station\":\"desk\"", 0), 0u);
    settings.sync();
    EXPECT_FALSE(settings.contains("Notify/webhookUrls")) << "a test is no saving";
}

TEST_F(NotifyDialogTest, OkSavesTakenValuesAndWaitsOnRefusedOnes)
{
    NotifySettingsDialog dialog(EN, settings, SendThrough);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    auto* ntfy = dialog.findChild<QLineEdit*>("NTFY_URL");
    ntfy->setText("https://ntfy.sh/");
    dialog.accept();
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_NE(dialog.message().indexOf("[Notify] ntfyUrl"), -1) << dialog.message().toStdString();
    settings.sync();
    EXPECT_FALSE(settings.contains("Notify/ntfyUrl"));

    ntfy->setText("https://ntfy.sh/storm_mast2");
    dialog.findChild<QCheckBox*>("SEND_watch")->setChecked(false);
    dialog.accept();
    EXPECT_EQ(accepted.count(), 1);
    const auto loaded = LoadNotifySettings(settings, EN);
    EXPECT_TRUE(loaded.refused.empty());
    ASSERT_TRUE(loaded.settings.ntfy);
    EXPECT_EQ(loaded.settings.ntfy->topic, "storm_mast2");
    EXPECT_FALSE(loaded.settings.sends(EventKind::Watch));
    EXPECT_TRUE(loaded.settings.sends(EventKind::Warning));
}

}  // namespace

