#include "app/desktop_features.h"

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "alarms/alarm_announcer.h"
#include "alarms/ui/alarm_banner.h"
#include "alarms/ui/alarm_dialog.h"
#include "alarms/alarm_settings.h"
#include "alarms/alarm_texts.h"
#include "alarms/ui/beep_sound.h"
#include "alarms/ui/desktop_notifier.h"
#include "app/panel_display.h"
#include "app/console_wiring.h"
#include "app/state.h"
#include "base/refused_setting.h"
#include "base/shared.h"
#include "history/ui/alarm_log_window.h"
#include "history/csv_export.h"
#include "history/ui/export_runner.h"
#include "history/ui/file_choice.h"
#include "history/ui/retention_dialog.h"
#include "history/event_log_collector.h"
#include "history/retention_settings.h"
#include "history/ui/trend_window.h"
#include "publish/desktop_settings.h"
#include "publish/keychain/keychain_store.h"
#include "publish/ui/mqtt_dialog.h"
#include "readings/readings.h"
#include "ui/extension.h"
#include "ui/ids.h"
#include "ui/refused_note.h"
#include "ui/texts.h"

using namespace quorel;

namespace {

const LocalText viewMenuText{{"Ansicht", "View", "Affichage"}};
const LocalText trendText{{"Verlauf…", "Trend…", "Tendance…"}};
const LocalText trendButtonText{{"VERLAUF", "TREND", "TENDANCE"}};
const LocalText trendButtonDescription{{"Öffnet den Verlauf der Messwerte", "Opens the trend of the readings",
                                        "Ouvre la tendance des mesures"}};
const LocalText alarmLogText{{"Alarmprotokoll…", "Alarm log…", "Journal des alarmes…"}};
const LocalText exportEventLogText{{"Ereignisprotokoll als CSV exportieren…", "Export event log as CSV…",
                                    "Exporter le journal des événements en CSV…"}};
const LocalText alarmSettingsText{{"Alarme…", "Alarms…", "Alarmes…"}};
const LocalText historySettingsText{{"Aufzeichnung…", "History…", "Historique…"}};
const LocalText mqttSettingsText{{"MQTT-Veröffentlichung…", "MQTT publishing…", "Publication MQTT…"}};
const LocalText toolBarText{{"Verlauf und Alarme", "Trend and alarms", "Tendance et alarmes"}};
const LocalText csvFilter{{"CSV-Dateien (*.csv)", "CSV files (*.csv)", "Fichiers CSV (*.csv)"}};
const LocalText recordingStoppedTitle{{"Verlauf", "History", "Historique"}};
const LocalText mqttOff{{"MQTT: aus", "MQTT: off", "MQTT : désactivé"}};

QString Tr(const LocalText& text)
{
    const char* shown = text.In(language);
    return QString::fromUtf8(shown != nullptr ? shown : "");
}

struct Desktop {
    Features features{Instrument_Readings()};
    std::unique_ptr<publish::KeychainPasswordStore> passwords;
    std::unique_ptr<alarms::DesktopNotifier> notifier;
    std::unique_ptr<alarms::BeepSound> sound;
    std::unique_ptr<alarms::AlarmAnnouncer> announcer;
    history::EventLogCollector eventLog;
    // Runs the features' time-driven work inside loops the program does not
    // own: a message box, a dialog's own loop.
    QTimer* waitingPass = nullptr;

    QMainWindow* window = nullptr;
    QToolBar* toolBar = nullptr;
    alarms::AlarmBanner* banner = nullptr;
    QPushButton* trendButton = nullptr;
    QLabel* mqttState = nullptr;
    QLabel* recordingState = nullptr;
    QMenu* viewMenu = nullptr;
    QAction* trendAction = nullptr;
    QAction* alarmLogAction = nullptr;
    QAction* exportEventLogAction = nullptr;
    QAction* alarmSettingsAction = nullptr;
    QAction* historySettingsAction = nullptr;
    QPointer<QDialog> alarmDialog, historyDialog, mqttDialog;
    QAction* mqttSettingsAction = nullptr;
    history::TrendWindow* trend = nullptr;
    history::AlarmLogWindow* alarmLog = nullptr;
    std::unique_ptr<history::ExportRunner> eventLogExport;
    bool recordingReported = false;
    std::string shownMqtt;
    std::vector<RefusedSetting> mqttRefused;  // [Mqtt] as read at start
    std::set<std::string> refusedShown;       // the groups whose dialog showed them
};

Desktop* desktop = nullptr;

QSettings& UserSettings()
{
    static QSettings* settings = nullptr;
    if (settings == nullptr) settings = new QSettings(QStringLiteral("Kelmo"), QStringLiteral("Quorel"));
    return *settings;
}

std::vector<history::SetpointLine> SetpointLines()
{
    std::vector<history::SetpointLine> lines;
    for (const alarms::SetPointLine& line : desktop->features.alarms().setPointLines()) {
        // The trend shows the fields and the discharge on their own axis;
        // only the field set-points are drawn.
        if (line.kind != alarms::AlarmKind::NegativeField && line.kind != alarms::AlarmKind::PositiveField) continue;
        // The negative field is read and drawn by its size.
        const double value = line.kind == alarms::AlarmKind::NegativeField ? std::fabs(line.value) : line.value;
        lines.push_back({value, alarms::SetPointLabel(line, language)});
    }
    return lines;
}

void UpdateTitle()
{
    if (desktop == nullptr || desktop->window == nullptr) return;
    QString title = desktop->window->property("quorelBaseTitle").toString();
    const QString suffix = QString::fromStdString(alarms::WindowTitleSuffix(desktop->features.alarms(), language));
    if (!suffix.isEmpty()) title += QStringLiteral(" \u2014 ") + suffix;
    const QString site = Console_TitleSuffix();
    if (!site.isEmpty()) title += QStringLiteral(" \u2014 ") + site;
    desktop->window->setWindowTitle(title);
}

void ShowTrend()
{
    if (desktop->trend == nullptr) {
        desktop->trend = new history::TrendWindow(desktop->features.store(), language);
        desktop->trend->setAttribute(Qt::WA_QuitOnClose, false);
        desktop->trend->setSetpointLines(SetpointLines());
        if (auto* recorder = desktop->features.recorder(); recorder != nullptr && !recorder->instrument().empty())
            desktop->trend->setInstrument(recorder->instrument());
        Instrument_Readings().subscribe(desktop->trend->sink());
    }
    desktop->trend->show();
    desktop->trend->raise();
    desktop->trend->activateWindow();
}

void ShowAlarmLog()
{
    if (desktop->alarmLog == nullptr) {
        desktop->alarmLog = new history::AlarmLogWindow(language);
        desktop->alarmLog->setAttribute(Qt::WA_QuitOnClose, false);
    }
    if (history::Store* store = desktop->features.store(); store != nullptr && store->isOpen()) {
        std::vector<history::AlarmLogEntry> entries;
        for (const std::string& instrument : store->instruments()) {
            auto some = store->alarms(instrument, 0, INT64_MAX);
            entries.insert(entries.end(), some.begin(), some.end());
        }
        desktop->alarmLog->setEntries(std::move(entries));
    }
    desktop->alarmLog->show();
    desktop->alarmLog->raise();
}

// The values of `group` refused at start, once: in its dialog's first opening.
void ShowRefusedOnce(QDialog& dialog, const std::string& group)
{
    if (!desktop->refusedShown.insert(group).second) return;
    std::vector<RefusedSetting> all = desktop->features.refusedSettings();
    all.insert(all.end(), desktop->mqttRefused.begin(), desktop->mqttRefused.end());
    std::vector<std::string> lines;
    for (const RefusedSetting& refused : all) {
        if (refused.group == group) lines.push_back(RefusedText(refused, language));
    }
    ShowRefusedSettings(dialog, lines, language);
}

// The settings dialogs open window-modal without a loop of their own: the
// poll, the history and the alarms go on while the operator edits (a
// dialog's own loop would stop them, and a long edit would end in a false
// station alarm). One of each at a time; what OK gives is applied then.
template <typename Dialog, typename Apply>
void OpenSettingsDialog(QPointer<QDialog>& open, const char* group, Dialog* dialog, Apply apply)
{
    if (open != nullptr) {
        delete dialog;
        open->raise();
        open->activateWindow();
        return;
    }
    open = dialog;
    ShowRefusedOnce(*dialog, group);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, apply] {
        if (desktop != nullptr) apply(*dialog);
    });
    dialog->open();
}

void EditHistory()
{
    const history::RetentionSettings current = history::LoadRetentionSettings(UserSettings());
    OpenSettingsDialog(
        desktop->historyDialog, "History",
        new history::RetentionDialog(current.keepDays, current.fullRateDays, language, desktop->window),
        [](history::RetentionDialog& dialog) {
            history::SaveRetentionSettings(UserSettings(), dialog.keepDays(), dialog.fullRateDays());
            if (history::Store* store = desktop->features.store())
                store->setRetention(dialog.fullRateDays(), dialog.keepDays());
        });
}

void ExportEventLog()
{
    history::ChooseFileToSave(desktop->window, Tr(exportEventLogText), QStringLiteral("event-log.csv"), Tr(csvFilter),
                              [](const QString& path) {
                                  if (desktop == nullptr) return;
                                  desktop->eventLogExport = std::make_unique<history::ExportRunner>(
                                      std::make_unique<history::TextExport>(
                                          path.toStdString(),
                                          history::EventLogCsv(desktop->eventLog.records(), language)),
                                      desktop->window, language);
                                  desktop->eventLogExport->start();
                              });
}

void EditAlarms()
{
    OpenSettingsDialog(
        desktop->alarmDialog, "Alarms",
        new alarms::AlarmSettingsDialog(desktop->features.alarms().config(), language, desktop->window),
        [](alarms::AlarmSettingsDialog& dialog) {
            desktop->features.alarms().setConfig(dialog.config());
            alarms::SaveAlarmSettings(UserSettings(), dialog.config());
            if (desktop->trend != nullptr) desktop->trend->setSetpointLines(SetpointLines());
            UpdateTitle();
        });
}

void StartPublishingFromSettings()
{
    publish::MqttConfig config = publish::LoadDesktopMqttConfig(UserSettings());
    desktop->features.stopPublishing();
    if (!config.enabled || publish::CheckMqttConfig(config, language)) return;
    desktop->passwords->readPassword(
        publish::PasswordAccount(config),
        [config](std::optional<publish::Secret> password, std::string error) {
            if (desktop == nullptr) return;
            publish::PublisherSettings settings;
            settings.mqtt = config;
            if (password) settings.password = *password;
            settings.softwareVersion = QUOREL_VERSION;
            settings.discoveryRecord = publish::DefaultDiscoveryRecordPath();
            // A password that cannot be read leaves the broker to refuse the
            // login; the state on the panel then says so.
            (void)error;
            desktop->features.startPublishing(std::move(settings));
        });
}

void EditMqtt()
{
    OpenSettingsDialog(desktop->mqttDialog, "Mqtt",
                       new publish::MqttSettingsDialog(language, UserSettings(), *desktop->passwords, desktop->window),
                       [](publish::MqttSettingsDialog&) { StartPublishingFromSettings(); });
}

void Retranslate()
{
    desktop->viewMenu->setTitle(Tr(viewMenuText));
    desktop->trendAction->setText(Tr(trendText));
    desktop->alarmLogAction->setText(Tr(alarmLogText));
    desktop->exportEventLogAction->setText(Tr(exportEventLogText));
    desktop->alarmSettingsAction->setText(Tr(alarmSettingsText));
    desktop->historySettingsAction->setText(Tr(historySettingsText));
    desktop->mqttSettingsAction->setText(Tr(mqttSettingsText));
    desktop->toolBar->setWindowTitle(Tr(toolBarText));
    desktop->trendButton->setText(Tr(trendButtonText));
    desktop->trendButton->setAccessibleName(Tr(trendButtonText));
    desktop->trendButton->setAccessibleDescription(Tr(trendButtonDescription));
    desktop->banner->retranslate(language);
    desktop->announcer->retranslate(language);
    if (desktop->trend != nullptr) {
        desktop->trend->retranslate(language);
        desktop->trend->setSetpointLines(SetpointLines());
    }
    if (desktop->alarmLog != nullptr) desktop->alarmLog->retranslate(language);
    Console_Retranslate();
    desktop->shownMqtt.clear();
    desktop->window->setProperty("quorelBaseTitle", desktop->window->windowTitle().section(QStringLiteral(" \u2014 "), 0, 0));
    UpdateTitle();
}

}  // namespace

Features& Desktop_Features() { return desktop->features; }

void Desktop_Features_Start()
{
    desktop = new Desktop;
    desktop->features.start(history::DefaultStorePath(), UserSettings());
    publish::LoadDesktopMqttConfig(UserSettings(), &desktop->mqttRefused, language);
    ReportRefused(desktop->mqttRefused, language);
    Instrument_Readings().subscribe(&desktop->eventLog);
    desktop->passwords = std::make_unique<publish::KeychainPasswordStore>(language);
    desktop->notifier = std::make_unique<alarms::DesktopNotifier>();
    desktop->sound = std::make_unique<alarms::BeepSound>();
    desktop->announcer = std::make_unique<alarms::AlarmAnnouncer>(desktop->features.alarms(), desktop->notifier.get(),
                                                                  Console_Sound(desktop->sound.get()), language);
    desktop->waitingPass = new QTimer;
    desktop->waitingPass->setObjectName(QStringLiteral("WAITING_PASS"));
    desktop->waitingPass->setInterval(static_cast<int>(Features::WAITING_PASS_EVERY_MS));
    QObject::connect(desktop->waitingPass, &QTimer::timeout, [] { Desktop_Features_While_Waiting(); });
    desktop->waitingPass->start();

    QMainWindow* window = PanelMainWindow(mainPanel);
    desktop->window = window;
    if (window == nullptr) return;

    // The alarm banner and the trend button above the panel's controls.
    desktop->toolBar = new QToolBar(window);
    desktop->toolBar->setObjectName(QStringLiteral("FEATURES_TOOLBAR"));
    desktop->toolBar->setMovable(false);
    desktop->toolBar->setFloatable(false);
    desktop->banner = new alarms::AlarmBanner(desktop->features.alarms(), language, desktop->toolBar);
    desktop->trendButton = new QPushButton(desktop->toolBar);
    desktop->trendButton->setObjectName(QStringLiteral("TREND_BUTTON"));
    desktop->toolBar->addWidget(desktop->trendButton);
    desktop->toolBar->addWidget(desktop->banner);
    window->addToolBar(Qt::TopToolBarArea, desktop->toolBar);
    QObject::connect(desktop->trendButton, &QPushButton::clicked, [] { ShowTrend(); });
    QObject::connect(desktop->banner, &alarms::AlarmBanner::alarmStateChanged, [] { UpdateTitle(); });

    // The MQTT state and the recording state at the bottom.
    desktop->mqttState = new QLabel(window);
    desktop->mqttState->setObjectName(QStringLiteral("MQTT_STATE"));
    desktop->recordingState = new QLabel(window);
    desktop->recordingState->setObjectName(QStringLiteral("RECORDING_STATE"));
    window->statusBar()->addWidget(desktop->recordingState, 1);
    window->statusBar()->addPermanentWidget(desktop->mqttState);

    // Menus: the view menu, and the feature settings in the Settings menu.
    desktop->viewMenu = new QMenu(window);
    QMenu* settingsMenu = MenuBarMenu(menuBar, MENU_SETTINGS);
    window->menuBar()->insertMenu(settingsMenu != nullptr ? settingsMenu->menuAction() : nullptr, desktop->viewMenu);
    desktop->trendAction = desktop->viewMenu->addAction(QString(), [] { ShowTrend(); });
    desktop->alarmLogAction = desktop->viewMenu->addAction(QString(), [] { ShowAlarmLog(); });
    desktop->viewMenu->addSeparator();
    desktop->exportEventLogAction = desktop->viewMenu->addAction(QString(), [] { ExportEventLog(); });
    QMenu* target = settingsMenu != nullptr ? settingsMenu : desktop->viewMenu;
    target->addSeparator();
    desktop->alarmSettingsAction = target->addAction(QString(), [] { EditAlarms(); });
    desktop->historySettingsAction = target->addAction(QString(), [] { EditHistory(); });
    desktop->mqttSettingsAction = target->addAction(QString(), [] { EditMqtt(); });

    Console_Start({window, desktop->viewMenu, settingsMenu, desktop->toolBar, &desktop->features,
                   desktop->notifier.get(), desktop->passwords.get(), [] { UpdateTitle(); }});

    desktop->window->setProperty("quorelBaseTitle", window->windowTitle());
    Retranslate();
    StartPublishingFromSettings();
}

void Desktop_Features_Pass()
{
    if (desktop == nullptr) return;
    desktop->features.pass();
    if (desktop->window == nullptr) return;
    Console_Pass();

    std::string mqtt = Tr(mqttOff).toStdString();
    if (publish::MqttPublisher* publisher = desktop->features.publisher())
        mqtt = publish::StatusText(publisher->status(), language);
    if (mqtt != desktop->shownMqtt) {
        desktop->shownMqtt = mqtt;
        desktop->mqttState->setText(QString::fromStdString(mqtt));
        desktop->mqttState->setAccessibleName(QString::fromStdString(mqtt));
    }

    // A failed disk stops recording with one message; monitoring goes on.
    const std::string why = desktop->features.recordingMessage(language);
    if (!why.empty() && !desktop->recordingReported) {
        desktop->recordingReported = true;
        desktop->recordingState->setText(QString::fromStdString(why));
        desktop->recordingState->setAccessibleName(QString::fromStdString(why));
        auto* box = new QMessageBox(QMessageBox::Warning, Tr(recordingStoppedTitle), QString::fromStdString(why),
                                    QMessageBox::Ok, desktop->window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
}

void Desktop_Features_While_Waiting()
{
    if (desktop != nullptr) desktop->features.passWhileWaiting();
}

void Desktop_Features_Retranslate()
{
    if (desktop == nullptr || desktop->window == nullptr) return;
    Retranslate();
}

void Desktop_Features_Stop()
{
    if (desktop == nullptr) return;
    delete desktop->waitingPass;
    Console_Stop();
    if (desktop->trend != nullptr) {
        Instrument_Readings().unsubscribe(desktop->trend->sink());
        delete desktop->trend;
    }
    delete desktop->alarmLog;
    // The banner listens to the alarm engine: it goes before the engine.
    delete desktop->toolBar;
    Instrument_Readings().unsubscribe(&desktop->eventLog);
    desktop->announcer.reset();
    desktop->features.stop();
    delete desktop;
    desktop = nullptr;
}
