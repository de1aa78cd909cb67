#include "app/desktop/desktop_features.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSysInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QBoxLayout>

#include "alarms/alarm_announcer.h"
#include "alarms/ui/alarm_banner.h"
#include "alarms/ui/alarm_dialog.h"
#include "alarms/alarm_settings.h"
#include "alarms/alarm_texts.h"
#include "alarms/ui/beep_sound.h"
#include "alarms/ui/desktop_notifier.h"
#include "alarms/ui/warning_banner.h"
#include "alarms/ui/verdict_banner.h"
#include "alarms/ui/warning_dialog.h"
#include "alarms/warning_config.h"
#include "alarms/verdict.h"
#include "alarms/warning_texts.h"
#include "app/common/lightning_config.h"
#include "app/common/notify_config.h"
#include "app/desktop/console_wiring.h"
#include "app/desktop/evaluate_window.h"
#include "app/desktop/while_alive.h"
#include "app/desktop/state.h"
#include "app/common/known_keys.h"
#include "base/checked_settings.h"
#include "base/refused_setting.h"
#include "notify/ui/notify_dialog.h"
#include "base/shared.h"
#include "history/ui/alarm_log_window.h"
#include "history/csv_export.h"
#include "history/ui/export_runner.h"
#include "history/ui/file_choice.h"
#include "history/ui/retention_dialog.h"
#include "history/event_log_collector.h"
#include "history/retention_settings.h"
#include "history/ui/trend_window.h"
#include "lightning/texts.h"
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
const LocalText evaluateText{{"Warnung bewerten…", "Evaluate the warning…", "Évaluer l'alerte…"}};
const LocalText exportEventLogText{{"Ereignisprotokoll als CSV exportieren…", "Export event log as CSV…",
                                    "Exporter le journal des événements en CSV…"}};
const LocalText alarmSettingsText{{"Alarme…", "Alarms…", "Alarmes…"}};
const LocalText warningSettingsText{{"Gewitterwarnung…", "Warning…", "Alerte orage…"}};
const LocalText notifySettingsText{{"Benachrichtigungen…", "Notifications…", "Notifications…"}};
const LocalText historySettingsText{{"Aufzeichnung…", "History…", "Historique…"}};
const LocalText mqttSettingsText{{"MQTT-Veröffentlichung…", "MQTT publishing…", "Publication MQTT…"}};
const LocalText alarmAreaText{{"Verlauf und Alarme", "Trend and alarms", "Tendance et alarmes"}};
const LocalText csvFilter{{"CSV-Dateien (*.csv)", "CSV files (*.csv)", "Fichiers CSV (*.csv)"}};
const LocalText recordingStoppedTitle{{"Verlauf", "History", "Historique"}};
const LocalText mqttOff{{"MQTT: aus", "MQTT: off", "MQTT : désactivé"}};

QString Tr(const LocalText& text)
{
    const char* shown = text.In(language);
    return QString::fromUtf8(shown != nullptr ? shown : "");
}

}  // namespace

struct DesktopFeatures::State {
    explicit State(ReadingsBus& readings) : stream(readings), features(readings) {}

    ReadingsBus& stream;
    QSettings settings{QStringLiteral("Kelmo"), QStringLiteral("Quorel")};
    Features features;
    // Before the announcer: it rings through the console's sound.
    ConsoleWiring console;
    std::unique_ptr<publish::KeychainPasswordStore> passwords;
    std::unique_ptr<alarms::DesktopNotifier> notifier;
    // Every notification the desktop raises passes this one switch.
    std::unique_ptr<alarms::NotificationSwitch> notifications;
    std::unique_ptr<alarms::BeepSound> sound;
    std::unique_ptr<alarms::AlarmAnnouncer> announcer;
    std::unique_ptr<alarms::WarningAnnouncer> warningNotices;
    std::unique_ptr<alarms::WarningSound> warningSound;
    history::EventLogCollector eventLog;
    // Runs the features' time-driven work inside loops the program does not
    // own: a message box, a dialog's own loop.
    QTimer* waitingPass = nullptr;

    QMainWindow* window = nullptr;
    QWidget* alarmArea = nullptr;  // the trend button, the banner and the site's alarms
    QBoxLayout* alarmsColumn = nullptr;  // the banner and, below it, the site's alarms
    alarms::VerdictBanner* verdict = nullptr;  // the one verdict above the three sources' lines
    alarms::AlarmBanner* banner = nullptr;
    alarms::WarningBanner* warningBanner = nullptr;
    QPushButton* trendButton = nullptr;
    QLabel* mqttState = nullptr;
    QLabel* notifyState = nullptr;  // the notification channels' last change
    QLabel* recordingState = nullptr;
    QLabel* lightningState = nullptr;  // the network's feed, under the warning line; only with a source
    std::unique_ptr<LightningJournal> lightningJournal;
    QMenu* viewMenu = nullptr;
    QAction* trendAction = nullptr;
    QAction* alarmLogAction = nullptr;
    QAction* evaluateAction = nullptr;
    QAction* exportEventLogAction = nullptr;
    QAction* alarmSettingsAction = nullptr;
    QAction* historySettingsAction = nullptr;
    QAction* warningSettingsAction = nullptr;
    QPointer<QDialog> alarmDialog, historyDialog, mqttDialog, warningDialog, notifyDialog;
    QAction* mqttSettingsAction = nullptr;
    QAction* notifySettingsAction = nullptr;
    QAction* settingsSeparator = nullptr;
    history::TrendWindow* trend = nullptr;
    history::AlarmLogWindow* alarmLog = nullptr;
    EvaluateWindow* evaluate = nullptr;
    std::unique_ptr<history::ExportRunner> eventLogExport;
    bool recordingReported = false;
    std::string shownMqtt;
    std::vector<RefusedSetting> mqttRefused;  // [Mqtt] as read at start
    std::vector<RefusedSetting> notifyRefused;  // [Notify] as read at start
    std::vector<RefusedSetting> unknownSettings;  // keys and groups the program does not read
    std::set<std::string> refusedShown;       // the groups whose dialog showed them
    int shownLanguage = -1;                   // the language the features' texts are in
};

namespace {

using State = DesktopFeatures::State;
using StatePtr = std::shared_ptr<State>;

std::vector<history::SetpointLine> SetpointLines(State& d)
{
    std::vector<history::SetpointLine> lines;
    for (const alarms::SetPointLine& line : d.features.alarms().setPointLines()) {
        // The trend shows the fields and the discharge on their own axis;
        // only the field set-points are drawn.
        if (line.kind != alarms::AlarmKind::NegativeField && line.kind != alarms::AlarmKind::PositiveField) continue;
        // The negative field is read and drawn by its size.
        const double value = line.kind == alarms::AlarmKind::NegativeField ? std::fabs(line.value) : line.value;
        lines.push_back({value, alarms::SetPointLabel(line, language)});
    }
    return lines;
}

// `area` at the top of the panel's column of controls (its own holder if the
// panel has none), where it takes the window's width and keeps its height.
void PlaceAboveThePanel(QMainWindow& window, QWidget* area)
{
    QWidget* panel = window.centralWidget();
    if (auto* column = panel != nullptr ? qobject_cast<QBoxLayout*>(panel->layout()) : nullptr) {
        column->insertWidget(0, area);
        return;
    }
    auto* holder = new QWidget(&window);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area);
    if (panel != nullptr) column->addWidget(window.takeCentralWidget(), 1);
    window.setCentralWidget(holder);
}

// The verdict, the title and the banner: the most serious of the
// instrument's alarms, the lightning warning and the site's alarms is the
// verdict at the top and names the window ("Site warning — Quorel"); the
// banner does not say "No alarm" while anything else is raised.
void UpdateTitle(State& d)
{
    if (d.window == nullptr) return;
    alarms::VerdictSources sources;
    alarms::AddInstrumentAlarms(d.features.alarms(), language, sources);
    sources.warning = d.features.warning().state();
    sources.site = d.console.siteAlarms();
    const alarms::Verdict verdict = alarms::MainVerdict(sources, language);
    if (d.verdict != nullptr) d.verdict->setVerdict(verdict);
    if (d.banner != nullptr) d.banner->setOtherAlarmsActive(verdict.level != alarms::VerdictLevel::Clear);
    const QString base = d.window->property("quorelBaseTitle").toString();
    const QString title =
        verdict.title.empty() ? base : QString::fromStdString(verdict.title) + QStringLiteral(" \u2014 ") + base;
    if (d.window->windowTitle() != title) d.window->setWindowTitle(title);
}

// The trend classes the network's flashes by the warning's distances.
history::NetworkClasses TrendNetworkClasses(State& d)
{
    const alarms::WarningConfig& config = d.features.warning().config();
    return {config.radiusKm, config.watchKm};
}

void ShowTrend(State& d)
{
    if (d.trend == nullptr) {
        d.trend = new history::TrendWindow(d.features.store(), language);
        d.trend->setAttribute(Qt::WA_QuitOnClose, false);
        d.trend->setSetpointLines(SetpointLines(d));
        d.trend->setNetworkClasses(TrendNetworkClasses(d));
        if (auto* recorder = d.features.recorder(); recorder != nullptr && !recorder->instrument().empty())
            d.trend->setInstrument(recorder->instrument());
        d.stream.subscribe(d.trend->sink());
    }
    d.trend->show();
    d.trend->raise();
    d.trend->activateWindow();
}

void ShowAlarmLog(State& d)
{
    if (d.alarmLog == nullptr) {
        d.alarmLog = new history::AlarmLogWindow(language);
        d.alarmLog->setAttribute(Qt::WA_QuitOnClose, false);
    }
    if (history::Store* store = d.features.store(); store != nullptr && store->isOpen()) {
        d.alarmLog->setEntries(store->alarmLog(0, INT64_MAX));
    }
    d.alarmLog->show();
    d.alarmLog->raise();
}

// The recorded history scored against reference lightning, for the
// current alarm settings and the fixed rule.
void ShowEvaluation(State& d)
{
    if (d.evaluate == nullptr) {
        const history::Store* store = d.features.store();
        d.evaluate = new EvaluateWindow(store != nullptr ? store->path() : history::DefaultStorePath());
        d.evaluate->setAttribute(Qt::WA_QuitOnClose, false);
        d.evaluate->retranslate(language);
    }
    d.evaluate->setCurrentConfig(d.features.alarms().config());
    d.evaluate->setCurrentWarning(d.features.warning().config());
    d.evaluate->show();
    d.evaluate->raise();
}

// The values of `group` refused at start, once: in its dialog's first opening.
void ShowRefusedOnce(State& d, QDialog& dialog, const std::string& group)
{
    if (!d.refusedShown.insert(group).second) return;
    std::vector<RefusedSetting> all = d.features.refusedSettings();
    all.insert(all.end(), d.mqttRefused.begin(), d.mqttRefused.end());
    all.insert(all.end(), d.notifyRefused.begin(), d.notifyRefused.end());
    all.insert(all.end(), d.unknownSettings.begin(), d.unknownSettings.end());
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
void OpenSettingsDialog(const StatePtr& state, QPointer<QDialog> State::*open, const char* group, Dialog* dialog,
                        Apply apply)
{
    State& d = *state;
    if (d.*open != nullptr) {
        delete dialog;
        (d.*open)->raise();
        (d.*open)->activateWindow();
        return;
    }
    d.*open = dialog;
    ShowRefusedOnce(d, *dialog, group);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     WhileAlive(state, [dialog, apply](State& live) { apply(live, *dialog); }));
    dialog->open();
}

void EditHistory(const StatePtr& state)
{
    State& d = *state;
    const history::RetentionSettings current = history::LoadRetentionSettings(d.settings);
    OpenSettingsDialog(state, &State::historyDialog, "History",
                       new history::RetentionDialog(current.keepDays, current.fullRateDays, language, d.window),
                       [](State& live, history::RetentionDialog& dialog) {
                           history::SaveRetentionSettings(live.settings, dialog.keepDays(), dialog.fullRateDays());
                           if (history::Store* store = live.features.store())
                               store->setRetention(dialog.fullRateDays(), dialog.keepDays());
                       });
}

void ExportEventLog(const StatePtr& state)
{
    history::ChooseFileToSave(state->window, Tr(exportEventLogText), QStringLiteral("event-log.csv"), Tr(csvFilter),
                              WhileAlive(state, [](State& d, const QString& path) {
                                  d.eventLogExport = std::make_unique<history::ExportRunner>(
                                      std::make_unique<history::TextExport>(
                                          path.toStdString(), history::EventLogCsv(d.eventLog.records(), language)),
                                      d.window, language);
                                  d.eventLogExport->start();
                              }));
}

void EditAlarms(const StatePtr& state)
{
    State& d = *state;
    OpenSettingsDialog(state, &State::alarmDialog, "Alarms",
                       new alarms::AlarmSettingsDialog(d.features.alarms().config(), language, d.window),
                       [](State& live, alarms::AlarmSettingsDialog& dialog) {
                           live.features.alarms().setConfig(dialog.config());
                           alarms::SaveAlarmSettings(live.settings, dialog.config());
                           if (live.trend != nullptr) live.trend->setSetpointLines(SetpointLines(live));
                           UpdateTitle(live);
                       });
}

void EditWarning(const StatePtr& state)
{
    State& d = *state;
    OpenSettingsDialog(state, &State::warningDialog, alarms::WARNING_GROUP,
                       new alarms::WarningSettingsDialog(d.features.warning().config(), language, d.window),
                       [](State& live, alarms::WarningSettingsDialog& dialog) {
                           live.features.warning().setConfig(dialog.config());
                           alarms::SaveWarningSettings(live.settings, dialog.config());
                           if (live.trend != nullptr) live.trend->setNetworkClasses(TrendNetworkClasses(live));
                           if (live.warningBanner != nullptr) live.warningBanner->refresh();
                           UpdateTitle(live);
                       });
}

void StartPublishingFromSettings(const StatePtr& state)
{
    State& d = *state;
    publish::MqttConfig config = publish::LoadDesktopMqttConfig(d.settings);
    d.features.stopPublishing();
    if (!config.enabled || publish::CheckMqttConfig(config, language)) return;
    d.passwords->readPassword(publish::PasswordAccount(config),
                              WhileAlive(state, [config](State& live, std::optional<publish::Secret> password,
                                                         const std::string& error) {
                                  publish::PublisherSettings settings;
                                  settings.mqtt = config;
                                  if (password) settings.password = *password;
                                  settings.softwareVersion = QUOREL_VERSION;
                                  settings.discoveryRecord = publish::DefaultDiscoveryRecordPath();
                                  // A password that cannot be read leaves the broker
                                  // to refuse the login; the state on the panel then
                                  // says so.
                                  (void)error;
                                  live.features.startPublishing(std::move(settings));
                              }));
}

// [Notify] of the desktop's settings, the token from its file as in the
// station's (the desktop keeps no token in its secret store).
// The lightning network's feed from [Lightning], its line under the warning's.
void StartLightningFromSettings(State& d)
{
    const std::string folder = QFileInfo(d.settings.fileName()).absolutePath().toStdString();
    auto setup = LoadLightningSetup(d.settings, folder, SettingsPosition(d.settings), language);
    if (!setup.ok()) {
        std::fprintf(stderr, "quorel: %s\n", setup.error().message.c_str());
        d.lightningState->setText(QString::fromStdString(setup.error().message));
        d.lightningState->setAccessibleName(d.lightningState->text());
        d.lightningState->show();
        return;
    }
    ReportRefused(setup.value().refused, language);
    if (!setup.value().feed) return;
    if (setup.value().positionMissing) std::fprintf(stderr, "quorel: %s\n", lightning::NoPositionLine(language).c_str());
    d.features.startLightning(std::move(setup.value().feed));
    d.lightningJournal = std::make_unique<LightningJournal>(*d.features.lightning(), language);
    d.lightningState->show();
}

void StartNotifyingFromSettings(State& d)
{
    d.notifyState->clear();
    const std::string folder = QFileInfo(d.settings.fileName()).absolutePath().toStdString();
    auto setup = LoadNotifySetup(d.settings, folder, language);
    if (!setup.ok()) {
        std::fprintf(stderr, "quorel: %s\n", setup.error().message.c_str());
        d.notifyState->setText(QString::fromStdString(setup.error().message));
        d.notifyState->setAccessibleName(d.notifyState->text());
        return;
    }
    d.notifyRefused = setup.value().refused;
    ReportRefused(d.notifyRefused, language);
    notify::NotifierOptions options;
    options.lang = language;
    options.station = QSysInfo::machineHostName().toStdString();
    d.features.startNotifying(setup.value().settings, setup.value().token, options);
}

void EditNotify(const StatePtr& state)
{
    State& d = *state;
    const std::string folder = QFileInfo(d.settings.fileName()).absolutePath().toStdString();
    const std::string station = QSysInfo::machineHostName().toStdString();
    const int lang = language;
    notify::TestSender sendTest = [folder, station, lang](const std::string& candidate) {
        QSettings file(QString::fromStdString(candidate), QSettings::IniFormat);
        auto setup = LoadNotifySetup(file, folder, lang);
        if (!setup.ok()) return std::vector<std::string>{setup.error().message};
        if (!setup.value().settings.anyChannel()) return std::vector<std::string>{NoNotifyChannelText(lang)};
        bool allDelivered = false;
        return NotifyTestLines(setup.value(), station, lang, &allDelivered);
    };
    OpenSettingsDialog(state, &State::notifyDialog, "Notify",
                       new notify::NotifySettingsDialog(language, d.settings, std::move(sendTest), d.window),
                       [](State& live, notify::NotifySettingsDialog&) { StartNotifyingFromSettings(live); });
}

void EditMqtt(const StatePtr& state)
{
    State& d = *state;
    OpenSettingsDialog(state, &State::mqttDialog, "Mqtt",
                       new publish::MqttSettingsDialog(language, d.settings, *d.passwords, d.window),
                       [alive = std::weak_ptr<State>(state)](State&, publish::MqttSettingsDialog&) {
                           // The dialog's OK comes through WhileAlive: the features are there.
                           StartPublishingFromSettings(alive.lock());
                       });
}

void Retranslate(State& d)
{
    d.shownLanguage = language;
    d.viewMenu->setTitle(Tr(viewMenuText));
    d.trendAction->setText(Tr(trendText));
    d.alarmLogAction->setText(Tr(alarmLogText));
    d.evaluateAction->setText(Tr(evaluateText));
    if (d.evaluate != nullptr) d.evaluate->retranslate(language);
    d.exportEventLogAction->setText(Tr(exportEventLogText));
    d.alarmSettingsAction->setText(Tr(alarmSettingsText));
    d.historySettingsAction->setText(Tr(historySettingsText));
    d.warningSettingsAction->setText(Tr(warningSettingsText));
    d.mqttSettingsAction->setText(Tr(mqttSettingsText));
    d.notifySettingsAction->setText(Tr(notifySettingsText));
    d.alarmArea->setAccessibleName(Tr(alarmAreaText));
    d.trendButton->setText(Tr(trendButtonText));
    d.trendButton->setAccessibleName(Tr(trendButtonText));
    d.trendButton->setAccessibleDescription(Tr(trendButtonDescription));
    d.verdict->retranslate(language);
    d.banner->retranslate(language);
    d.warningBanner->retranslate(language);
    d.announcer->retranslate(language);
    d.warningNotices->retranslate(language);
    if (d.trend != nullptr) {
        d.trend->retranslate(language);
        d.trend->setSetpointLines(SetpointLines(d));
    }
    if (d.alarmLog != nullptr) d.alarmLog->retranslate(language);
    d.console.retranslate();
    d.shownMqtt.clear();
    UpdateTitle(d);
}

}  // namespace

DesktopFeatures::DesktopFeatures(ReadingsBus& stream) : state_(std::make_shared<State>(stream)) {}

DesktopFeatures::~DesktopFeatures() { stop(); }

Features& DesktopFeatures::features() { return state_->features; }

void DesktopFeatures::start()
{
    const StatePtr& state = state_;
    State& d = *state;
    d.features.start(history::DefaultStorePath(), d.settings);
    publish::LoadDesktopMqttConfig(d.settings, &d.mqttRefused, language);
    ReportRefused(d.mqttRefused, language);
    // A typo in the file: on standard error, and in its group's dialog.
    d.unknownSettings = UnknownSettings(d.settings, DesktopKnownSettings());
    ReportRefused(d.unknownSettings, language);
    d.stream.subscribe(&d.eventLog);
    d.passwords = std::make_unique<publish::KeychainPasswordStore>(language);
    d.notifier = std::make_unique<alarms::DesktopNotifier>();
    d.notifications = std::make_unique<alarms::NotificationSwitch>(d.features.alarms(), d.notifier.get());
    d.sound = std::make_unique<alarms::BeepSound>();
    d.announcer = std::make_unique<alarms::AlarmAnnouncer>(d.features.alarms(), d.notifications.get(),
                                                           d.console.sound(d.sound.get()), language);
    // Above the local alarm kinds' slots, below the site console's.
    d.warningNotices = std::make_unique<alarms::WarningAnnouncer>(d.features.warning(), *d.notifications,
                                                                  alarms::ALARM_KIND_COUNT, language);
    d.warningSound = std::make_unique<alarms::WarningSound>(d.features.warning(), d.features.alarms(),
                                                            d.console.warningSound());
    d.waitingPass = new QTimer;
    d.waitingPass->setObjectName(QStringLiteral("WAITING_PASS"));
    d.waitingPass->setInterval(static_cast<int>(Features::WAITING_PASS_EVERY_MS));
    QObject::connect(d.waitingPass, &QTimer::timeout, [&d] { d.features.passWhileWaiting(); });
    d.waitingPass->start();

    QMainWindow* window = PanelMainWindow(mainPanel);
    d.window = window;
    if (window == nullptr) return;
    // The panel's own title, before anything can add an alarm to it.
    window->setProperty("quorelBaseTitle", window->windowTitle());

    // The trend button, the alarm banner and the site's alarms above the
    // panel's controls, in the window itself: a tool bar would move what
    // does not fit into its overflow menu, out of sight.
    d.alarmArea = new QWidget(window);
    d.alarmArea->setObjectName(QStringLiteral("ALARM_AREA"));
    auto* row = new QHBoxLayout(d.alarmArea);
    row->setContentsMargins(0, 0, 0, 0);
    d.trendButton = new QPushButton(d.alarmArea);
    d.trendButton->setObjectName(QStringLiteral("TREND_BUTTON"));
    row->addWidget(d.trendButton, 0, Qt::AlignTop);
    d.alarmsColumn = new QVBoxLayout;
    row->addLayout(d.alarmsColumn, 1);
    // The verdict first and largest; beneath it each source's own line.
    d.verdict = new alarms::VerdictBanner(language, d.alarmArea);
    d.alarmsColumn->addWidget(d.verdict);
    d.banner = new alarms::AlarmBanner(d.features.alarms(), language, d.alarmArea);
    d.alarmsColumn->addWidget(d.banner);
    PlaceAboveThePanel(*window, d.alarmArea);
    // The lightning warning's line below the alarm banner, in the same column.
    d.warningBanner = new alarms::WarningBanner(d.features.warning(), language, d.alarmArea);
    d.alarmsColumn->addWidget(d.warningBanner);
    d.warningBanner->setSound(d.warningSound.get());
    QObject::connect(d.warningBanner, &alarms::WarningBanner::levelChanged,
                     WhileAlive(state, [](State& live, int) { UpdateTitle(live); }));
    // The lightning network's state under the warning line, when a source is set.
    d.lightningState = new QLabel(d.alarmArea);
    d.lightningState->setObjectName(QStringLiteral("LIGHTNING_STATE"));
    d.lightningState->setFocusPolicy(Qt::TabFocus);
    d.lightningState->hide();
    d.alarmsColumn->addWidget(d.lightningState);
    QObject::connect(d.trendButton, &QPushButton::clicked, WhileAlive(state, ShowTrend));
    QObject::connect(d.banner, &alarms::AlarmBanner::alarmStateChanged, WhileAlive(state, UpdateTitle));

    // The MQTT state and the recording state at the bottom.
    d.mqttState = new QLabel(window);
    d.mqttState->setObjectName(QStringLiteral("MQTT_STATE"));
    d.recordingState = new QLabel(window);
    d.recordingState->setObjectName(QStringLiteral("RECORDING_STATE"));
    window->statusBar()->addWidget(d.recordingState, 1);
    window->statusBar()->addPermanentWidget(d.mqttState);
    d.notifyState = new QLabel(window);
    d.notifyState->setObjectName(QStringLiteral("NOTIFY_STATE"));
    window->statusBar()->addPermanentWidget(d.notifyState);

    // Menus: the view menu, and the feature settings in the Settings menu.
    d.viewMenu = new QMenu(window);
    QMenu* settingsMenu = MenuBarMenu(menuBar, MENU_SETTINGS);
    window->menuBar()->insertMenu(settingsMenu != nullptr ? settingsMenu->menuAction() : nullptr, d.viewMenu);
    d.trendAction = d.viewMenu->addAction(QString(), WhileAlive(state, ShowTrend));
    d.alarmLogAction = d.viewMenu->addAction(QString(), WhileAlive(state, ShowAlarmLog));
    d.evaluateAction = d.viewMenu->addAction(QString(), WhileAlive(state, ShowEvaluation));
    d.viewMenu->addSeparator();
    d.exportEventLogAction = d.viewMenu->addAction(QString(), WhileAlive(state, ExportEventLog));
    QMenu* target = settingsMenu != nullptr ? settingsMenu : d.viewMenu;
    d.settingsSeparator = target->addSeparator();
    d.alarmSettingsAction = target->addAction(QString(), WhileAlive(state, EditAlarms));
    d.warningSettingsAction = target->addAction(QString(), WhileAlive(state, EditWarning));
    d.historySettingsAction = target->addAction(QString(), WhileAlive(state, EditHistory));
    d.mqttSettingsAction = target->addAction(QString(), WhileAlive(state, EditMqtt));
    d.notifySettingsAction = target->addAction(QString(), WhileAlive(state, EditNotify));

    d.console.start({window, d.viewMenu, settingsMenu, d.alarmsColumn, &d.features, &d.settings, d.notifications.get(),
                     d.passwords.get(), WhileAlive(state, UpdateTitle)});

    Retranslate(d);
    StartPublishingFromSettings(state);
    StartNotifyingFromSettings(d);
    StartLightningFromSettings(d);
}

void DesktopFeatures::pass()
{
    if (state_ == nullptr) return;
    State& d = *state_;
    d.features.pass();
    if (d.window == nullptr) return;
    // The operator chose a language in the menu since the last pass.
    if (d.shownLanguage != language) Retranslate(d);
    d.console.pass();
    d.warningBanner->refresh();  // the countdown
    UpdateTitle(d);              // the verdict's countdown, flashes and peaks

    std::string mqtt = Tr(mqttOff).toStdString();
    if (publish::MqttPublisher* publisher = d.features.publisher())
        mqtt = publish::StatusText(publisher->status(), language);
    if (mqtt != d.shownMqtt) {
        d.shownMqtt = mqtt;
        d.mqttState->setText(QString::fromStdString(mqtt));
        d.mqttState->setAccessibleName(QString::fromStdString(mqtt));
    }

    if (lightning::LightningFeed* feed = d.features.lightning()) {
        for (const std::string& line : d.lightningJournal->takeLines(NowHostTime(), language))
            std::fprintf(stderr, "quorel: %s\n", line.c_str());
        const QString line = QString::fromStdString(lightning::FeedLine(*feed, language));
        if (line != d.lightningState->text()) {
            d.lightningState->setText(line);
            d.lightningState->setAccessibleName(line);
        }
    }

    // A channel failing or delivering again: once on standard error, and
    // the latest in the status line.
    for (const std::string& line : d.features.takeDeliveryLines()) {
        std::fprintf(stderr, "quorel: %s\n", line.c_str());
        d.notifyState->setText(QString::fromStdString(line));
        d.notifyState->setAccessibleName(d.notifyState->text());
    }

    // A failed disk stops recording with one message; monitoring goes on.
    // The remote stations' recording says so too when the local one works
    // (or has no instrument to record).
    std::string why = d.features.recordingMessage(language);
    if (why.empty()) why = d.console.recordingMessage(language);
    if (!why.empty() && !d.recordingReported) {
        d.recordingReported = true;
        d.recordingState->setText(QString::fromStdString(why));
        d.recordingState->setAccessibleName(QString::fromStdString(why));
        auto* box = new QMessageBox(QMessageBox::Warning, Tr(recordingStoppedTitle), QString::fromStdString(why),
                                    QMessageBox::Ok, d.window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
}

void DesktopFeatures::passWhileWaiting()
{
    if (state_ != nullptr) state_->features.passWhileWaiting();
}

void DesktopFeatures::stop()
{
    if (state_ == nullptr) return;
    State& d = *state_;
    delete d.waitingPass;
    d.waitingPass = nullptr;
    d.console.stop();
    d.lightningJournal.reset();
    if (d.trend != nullptr) {
        d.stream.unsubscribe(d.trend->sink());
        delete d.trend;
    }
    delete d.alarmLog;
    delete d.evaluate;
    // The banner listens to the alarm engine: it goes before the engine.
    delete d.alarmArea;
    // The panel's menus stay with the panel: what the features put there goes.
    for (QAction* action : {d.alarmSettingsAction, d.warningSettingsAction, d.historySettingsAction,
                            d.mqttSettingsAction, d.notifySettingsAction, d.settingsSeparator})
        delete action;
    delete d.viewMenu;
    d.stream.unsubscribe(&d.eventLog);
    d.announcer.reset();
    d.warningNotices.reset();
    d.warningSound.reset();
    d.features.stop();
    state_.reset();
}
