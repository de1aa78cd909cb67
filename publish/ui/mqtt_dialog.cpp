#include "publish/ui/mqtt_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "publish/desktop_settings.h"
#include "publish/texts.h"

namespace quorel::publish {
namespace {

QString T(int language, const char* de, const char* en, const char* fr)
{
    return QString::fromUtf8(Pick(language, de, en, fr));
}

QLineEdit* Line(const char* name, int maxLength)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    return edit;
}

}  // namespace

MqttSettingsDialog::MqttSettingsDialog(int lang, QSettings& settings, PasswordStore& passwords, QWidget* parent)
    : QDialog(parent), language_(lang), settings_(settings), passwords_(passwords)
{
    setObjectName(QStringLiteral("mqttSettingsDialog"));
    setWindowTitle(T(lang, "MQTT-Veröffentlichung", "MQTT publishing", "Publication MQTT"));
    const MqttConfig current = LoadDesktopMqttConfig(settings_);

    enabled_ = new QCheckBox(T(lang, "Messwerte veröffentlichen", "Publish the readings", "Publier les mesures"));
    enabled_->setObjectName(QStringLiteral("mqttEnabled"));
    enabled_->setChecked(current.enabled);
    broker_ = Line("mqttBroker", 300);
    broker_->setText(QString::fromStdString(current.broker));
    broker_->setPlaceholderText(QStringLiteral("mqtts://broker.example.org:8883"));
    prefix_ = Line("mqttPrefix", static_cast<int>(kMaxPrefixLength));
    prefix_->setText(QString::fromStdString(current.prefix));
    station_ = Line("mqttStation", static_cast<int>(kMaxStationLength));
    station_->setText(QString::fromStdString(current.station));
    station_->setPlaceholderText(T(lang, "Name des Messgeräts", "the instrument's name", "nom de l'instrument"));
    user_ = Line("mqttUser", 256);
    user_->setText(QString::fromStdString(current.user));
    password_ = Line("mqttPassword", 256);
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    password_->setPlaceholderText(T(lang, "unverändert", "unchanged", "inchangé"));
    caFile_ = Line("mqttCaFile", 1024);
    caFile_->setText(QString::fromStdString(current.caFile));
    caFile_->setPlaceholderText(T(lang, "CA-Zertifikate des Systems", "the system's CA certificates",
                                  "certificats CA du système"));
    auto* browse = new QPushButton(T(lang, "Auswählen …", "Choose …", "Choisir …"));
    browse->setObjectName(QStringLiteral("mqttCaBrowse"));
    browse->setAccessibleName(T(lang, "CA-Datei auswählen", "Choose the CA file", "Choisir le fichier CA"));
    connect(browse, &QPushButton::clicked, this, [this] {
        // Window-modal without a loop of its own: polling goes on meanwhile.
        auto* chooser = new QFileDialog(this, windowTitle(), caFile_->text());
        chooser->setFileMode(QFileDialog::ExistingFile);
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& file) {
            if (!file.isEmpty()) caFile_->setText(file);
        });
        chooser->open();
    });
    interval_ = new QSpinBox;
    interval_->setObjectName(QStringLiteral("mqttInterval"));
    interval_->setRange(kMinInterval, kMaxInterval);
    interval_->setSuffix(QStringLiteral(" s"));
    interval_->setValue(current.intervalSeconds);
    homeAssistant_ = new QCheckBox(T(lang, "Home-Assistant-Erkennung", "Home Assistant discovery",
                                     "Découverte Home Assistant"));
    homeAssistant_->setObjectName(QStringLiteral("mqttHomeAssistant"));
    homeAssistant_->setChecked(current.homeAssistant);
    protocol_ = new QComboBox;
    protocol_->setObjectName(QStringLiteral("mqttProtocol"));
    protocol_->addItem(QStringLiteral("MQTT 3.1.1"), QStringLiteral("3.1.1"));
    protocol_->addItem(QStringLiteral("MQTT 5"), QStringLiteral("5"));
    protocol_->setCurrentIndex(current.protocol == MqttProtocol::V5 ? 1 : 0);
    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("mqttMessage"));
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #b00000"));
    message_->hide();

    auto* form = new QFormLayout;
    auto row = [&](QWidget* field, const QString& label) {
        field->setAccessibleName(label);
        form->addRow(label, field);
    };
    enabled_->setAccessibleName(enabled_->text());
    form->addRow(enabled_);
    row(broker_, T(lang, "Broker", "Broker", "Broker"));
    row(prefix_, T(lang, "Themenpräfix", "Topic prefix", "Préfixe des sujets"));
    row(station_, T(lang, "Stationsname", "Station name", "Nom de la station"));
    row(user_, T(lang, "Benutzername", "User name", "Nom d'utilisateur"));
    row(password_, T(lang, "Passwort", "Password", "Mot de passe"));
    auto* caRow = new QWidget;
    auto* caLayout = new QHBoxLayout(caRow);
    caLayout->setContentsMargins(0, 0, 0, 0);
    caLayout->addWidget(caFile_);
    caLayout->addWidget(browse);
    caFile_->setAccessibleName(T(lang, "CA-Datei", "CA file", "Fichier CA"));
    form->addRow(caFile_->accessibleName(), caRow);
    row(interval_, T(lang, "Intervall", "Interval", "Intervalle"));
    row(protocol_, T(lang, "Protokoll", "Protocol", "Protocole"));
    homeAssistant_->setAccessibleName(homeAssistant_->text());
    form->addRow(homeAssistant_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("mqttButtons"));
    buttons->button(QDialogButtonBox::Ok)->setText(T(lang, "OK", "OK", "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(T(lang, "Abbrechen", "Cancel", "Annuler"));
    connect(buttons, &QDialogButtonBox::accepted, this, &MqttSettingsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(message_);
    layout->addWidget(buttons);
}

MqttConfig MqttSettingsDialog::values() const
{
    MqttConfig c;
    c.enabled = enabled_->isChecked();
    c.broker = broker_->text().trimmed().toStdString();
    c.prefix = prefix_->text().trimmed().toStdString();
    c.station = station_->text().trimmed().toStdString();
    c.user = user_->text().trimmed().toStdString();
    c.caFile = caFile_->text().trimmed().toStdString();
    c.intervalSeconds = interval_->value();
    c.homeAssistant = homeAssistant_->isChecked();
    c.protocol = protocol_->currentIndex() == 1 ? MqttProtocol::V5 : MqttProtocol::V311;
    return c;
}

void MqttSettingsDialog::showMessage(const std::string& text)
{
    message_->setText(QString::fromStdString(text));
    message_->setVisible(!text.empty());
    message_->setAccessibleName(message_->text());
}

void MqttSettingsDialog::save()
{
    if (saving_)
        return;
    MqttConfig config = values();
    if (auto error = CheckMqttConfig(config, language_)) {
        showMessage(error->message);
        return;
    }
    if (!password_->text().isEmpty() && config.user.empty()) {
        showMessage(Pick(language_, "Ein Passwort braucht einen Benutzernamen.", "A password needs a user name.",
                         "Un mot de passe nécessite un nom d'utilisateur."));
        user_->setFocus();
        return;
    }
    SaveDesktopMqttConfig(settings_, config);
    settings_.sync();
    if (password_->text().isEmpty()) {
        accept();
        return;
    }
    QByteArray utf8 = password_->text().toUtf8();
    const Secret password(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    utf8.fill('\0');
    saving_ = true;
    QPointer<MqttSettingsDialog> self(this);
    passwords_.writePassword(PasswordAccount(config), password, [self](std::string error) {
        if (!self)
            return;
        self->saving_ = false;
        if (!error.empty()) {
            self->showMessage(error);
            return;
        }
        self->password_->clear();
        self->accept();
    });
}

}  // namespace quorel::publish
