/*
 * Builds the notification dialog and moves its fields to and from the settings group. The fields
 * are never judged here: check writes them to a scratch file and reads that back with
 * LoadNotifySettings, so the dialog refuses just what the program would refuse. OK and the test
 * button both pass through check first. A test runs in a thread of its own on a second scratch
 * file and hands its lines back to the dialog's thread, while test_ doubles as the mark that one
 * is running.
 */
#include "notify/ui/notify_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/text.h"

namespace quorel::notify {
namespace {

const LocalText kTitle{{"Benachrichtigungen", "Notifications", "Notifications"}};
// The & marks the letter that moves the focus to the field; Plain takes it out again for the
// accessible name.
const LocalText kNtfyUrl{{"ntfy-Server und &Thema:", "ntfy server and &topic:", "Serveur et &sujet ntfy :"}};
const LocalText kTokenFile{{"Datei mit dem ntfy-&Token:", "File with the ntfy t&oken:", "Fichier du &jeton ntfy :"}};
const LocalText kWebhooks{{"&Webhook-Adressen (durch Leerzeichen getrennt):", "&Webhook addresses (separated by spaces):",
                           "Adresses &webhook (séparées par des espaces) :"}};
const LocalText kCaFile{{"Zusätzliche &CA-Datei (PEM):", "Additional &CA file (PEM):", "Fichier &CA supplémentaire (PEM) :"}};
const LocalText kHeartbeat{{"&Lebenszeichen alle (Stunden, 0: nie):", "&Heartbeat every (hours, 0: never):",
                            "&Signe de vie toutes les (heures, 0 : jamais) :"}};
// In the order of SendGroup: the index selects the text, the stored key and the switch alike.
const LocalText kSend[kSendGroupCount] = {
    {{"Blitzwarnungen senden", "Send lightning warnings", "Envoyer les alertes foudre"}},
    {{"Vorwarnungen senden", "Send watches", "Envoyer les vigilances"}},
    {{"Entwarnungen senden", "Send all-clears", "Envoyer les fins d'alerte"}},
    {{"Alarme senden", "Send alarms", "Envoyer les alarmes"}},
    {{"Störungen der Station senden", "Send station faults", "Envoyer les pannes de la station"}},
    {{"Störungen der Benachrichtigung senden", "Send notification failures", "Envoyer les échecs de notification"}},
};
const LocalText kTestButton{{"Test &senden", "&Send test", "&Envoyer un test"}};
const LocalText kSending{{"Sende …", "Sending …", "Envoi …"}};
const LocalText kRefused{{"Nicht übernommen:", "Not taken:", "Non retenu :"}};

QString Tr(const LocalText& text, int lang) { return QString::fromUtf8(text.Or(lang)); }

// The accessible name of a labelled field: its label without the mnemonic.
QString Plain(const LocalText& text, int lang)
{
    QString s = Tr(text, lang);
    s.remove(QLatin1Char('&'));
    // Only the last colon goes, so the one inside "(hours, 0: never):" stays. French puts a space
    // before the colon, which is left at the end and trimmed below: "Serveur et &sujet ntfy :"
    // becomes "Serveur et sujet ntfy".
    if (s.endsWith(QLatin1Char(':'))) s.chop(1);
    return s.trimmed();
}

}  // namespace

NotifySettingsDialog::NotifySettingsDialog(int language, QSettings& settings, TestSender sendTest, QWidget* parent)
    : QDialog(parent), language_(language), settings_(settings), sendTest_(std::move(sendTest))
{
    setObjectName(QStringLiteral("NOTIFY_DIALOG"));
    setWindowTitle(Tr(kTitle, language));
    auto* form = new QFormLayout;
    auto field = [&](QLineEdit*& edit, const char* name, const LocalText& label, const char* key) {
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(380);  // an address is long
        edit->setAccessibleName(Plain(label, language));
        settings_.beginGroup(kSettingsGroup);
        // The stored text is shown as it is, not the checked value, so an address that was refused
        // on loading can still be seen and corrected.
        edit->setText(settings_.value(QString::fromLatin1(key)).toString());
        settings_.endGroup();
        form->addRow(Tr(label, language), edit);
    };
    field(ntfyUrl_, "NTFY_URL", kNtfyUrl, "ntfyUrl");
    ntfyUrl_->setPlaceholderText(QStringLiteral("https://ntfy.sh/mytopic"));
    field(tokenFile_, "NTFY_TOKEN_FILE", kTokenFile, "ntfyTokenFile");
    field(webhooks_, "WEBHOOK_URLS", kWebhooks, "webhookUrls");
    field(caFile_, "CA_FILE", kCaFile, "caFile");

    // Hours and switches come from the checked values, as their widgets can only show valid ones.
    // What was refused is not reported at this point; for the text fields check names it on OK or
    // on a test.
    const NotifySettings current = LoadNotifySettings(settings_, language).settings;
    heartbeat_ = new QSpinBox(this);
    heartbeat_->setObjectName(QStringLiteral("HEARTBEAT_HOURS"));
    heartbeat_->setRange(0, kMaxHeartbeatHours);
    heartbeat_->setValue(current.heartbeatHours);
    heartbeat_->setAccessibleName(Plain(kHeartbeat, language));
    form->addRow(Tr(kHeartbeat, language), heartbeat_);
    for (int i = 0; i < kSendGroupCount; ++i) {
        send_[i] = new QCheckBox(Tr(kSend[i], language), this);
        send_[i]->setObjectName(QStringLiteral("SEND_") + QString::fromLatin1(SendGroupKey(static_cast<SendGroup>(i))));
        send_[i]->setChecked(current.send[i]);
        form->addRow(send_[i]);
    }

    testButton_ = new QPushButton(Tr(kTestButton, language), this);
    testButton_->setObjectName(QStringLiteral("SEND_TEST"));
    // Qt makes push buttons in a dialog auto-default, so Enter could otherwise send a test instead
    // of pressing OK.
    testButton_->setAutoDefault(false);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("NOTIFY_MESSAGE"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setFocusPolicy(Qt::TabFocus);  // the results are read by keyboard and screen reader too
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &NotifySettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(testButton_, &QPushButton::clicked, this, &NotifySettingsDialog::sendTest);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(testButton_, 0, Qt::AlignLeft);
    layout->addWidget(message_);
    layout->addWidget(buttons);
}

NotifySettingsDialog::~NotifySettingsDialog()
{
    // Destroying a joinable std::thread ends the program, and the worker still uses this dialog.
    // The wait lasts as long as the running send. The temporary folder is a member and goes only
    // after this body, so the test's file is there until the sender is done.
    if (test_.joinable()) test_.join();
}

QString NotifySettingsDialog::message() const { return message_->text(); }

// Writes the same keys as SaveNotifySettings, but the raw field texts, unchecked. For the real
// settings it may therefore be called only after check has returned true.
void NotifySettingsDialog::write(QSettings& target) const
{
    target.beginGroup(kSettingsGroup);
    target.setValue("ntfyUrl", ntfyUrl_->text().trimmed());
    target.setValue("ntfyTokenFile", tokenFile_->text().trimmed());
    // simplified also turns runs of blanks, tabs and line breaks inside the list into single
    // spaces, for instance after pasting addresses from several lines.
    target.setValue("webhookUrls", webhooks_->text().simplified());
    target.setValue("caFile", caFile_->text().trimmed());
    target.setValue("heartbeatHours", heartbeat_->value());
    for (int i = 0; i < kSendGroupCount; ++i)
        target.setValue(QStringLiteral("send/") + QString::fromLatin1(SendGroupKey(static_cast<SendGroup>(i))),
                        send_[i]->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    target.endGroup();
    // Puts the values on disk at once: the test sender is given a path and opens the file by
    // itself.
    target.sync();
}

bool NotifySettingsDialog::check()
{
    QSettings candidate(folder_.filePath(QStringLiteral("check.conf")), QSettings::IniFormat);
    // The folder lives as long as the dialog, so the file may still hold the values of an earlier
    // check.
    candidate.clear();
    write(candidate);
    const auto loaded = LoadNotifySettings(candidate, language_);
    // On success the message is left alone; an earlier refusal or test result stays until
    // something else is shown.
    if (loaded.refused.empty()) return true;
    std::vector<std::string> lines{kRefused.Or(language_)};
    for (const auto& line : RefusedTexts(loaded.refused, language_)) lines.push_back(line);
    showLines(lines);
    return false;
}

void NotifySettingsDialog::accept()
{
    // With a refused value the dialog stays open and the stored settings are untouched.
    if (!check()) return;
    write(settings_);
    QDialog::accept();
}

void NotifySettingsDialog::sendTest()
{
    // The thread stays joinable from its start until its result has been handled in the dialog, so
    // this also turns away a second test while the first result is still queued.
    if (test_.joinable() || !check()) return;
    const std::string candidate = folder_.filePath(QStringLiteral("test.conf")).toStdString();
    {
        QSettings file(QString::fromStdString(candidate), QSettings::IniFormat);
        file.clear();
        write(file);
    }
    testButton_->setEnabled(false);
    showLines({kSending.Or(language_)});
    // Path and sender are copied into the thread. The file is a snapshot, so fields edited while
    // the test runs do not change what is sent.
    test_ = std::thread([this, candidate, send = sendTest_] {
        std::vector<std::string> lines = send(candidate);
        // Back in the dialog's thread; the destructor waits for this one,
        // so the dialog is there when the call is queued.
        QMetaObject::invokeMethod(
            this,
            [this, lines = std::move(lines)] {
                // The worker has nothing left to do after queuing this call, so the join is short.
                // It makes test_ free for the next test.
                if (test_.joinable()) test_.join();
                testButton_->setEnabled(true);
                showLines(lines);
            },
            Qt::QueuedConnection);
    });
}

void NotifySettingsDialog::showLines(const std::vector<std::string>& lines)
{
    QString text;
    // The separator depends on the text so far, so empty lines at the start add nothing.
    for (const auto& line : lines) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(line);
    message_->setText(text);
    // A screen reader is given the same text as the label shows. Widgets belong to the dialog's
    // thread, so the worker must not call this directly.
    message_->setAccessibleName(text);
}

}  // namespace quorel::notify
