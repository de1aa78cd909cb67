#include "app/console_wiring.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QToolBar>

#include <cstdio>
#include <map>
#include <memory>

#include "alarms/alarm_announcer.h"
#include "app/console_recording.h"
#include "app/features.h"
#include "base/shared.h"
#include "console/feed.h"
#include "console/texts.h"
#include "console/ui/console_dialog.h"
#include "console/ui/console_window.h"
#include "console/ui/site_alarm_strip.h"
#include "publish/desktop_settings.h"
#include "publish/password_store.h"

using namespace quorel;

namespace {

const LocalText stationsText{{"Stationen…", "Stations…", "Stations…"}};
const LocalText consoleSettingsText{{"Konsole…", "Console…", "Console…"}};

QString Tr(const LocalText& text) { return QString::fromUtf8(text.Or(language)); }

// Rings while the local alarms want it or a console alarm is unacknowledged.
class SharedSound : public alarms::AlarmSound {
public:
    explicit SharedSound(alarms::AlarmSound* sound) : sound_(sound) {}
    void setRinging(bool ringing) override
    {
        local_ = ringing;
        update();
    }
    void setSiteRinging(bool ringing)
    {
        site_ = ringing;
        update();
    }

private:
    void update()
    {
        const bool ringing = local_ || site_;
        if (ringing == shown_ || sound_ == nullptr) return;
        shown_ = ringing;
        sound_->setRinging(ringing);
    }
    alarms::AlarmSound* sound_;
    bool local_ = false, site_ = false, shown_ = false;
};

struct ConsoleApp : console::SiteAlarmListener {
    ConsoleHooks hooks;
    std::unique_ptr<console::ConsoleFeed> feed;
    std::unique_ptr<StationRecorders> recorders;
    QPointer<console::ConsoleWindow> window;
    console::SiteAlarmStrip* strip = nullptr;
    QAction* stationsAction = nullptr;
    QAction* settingsAction = nullptr;
    QPointer<QDialog> dialog;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool starting = false;

    void siteAlarmStarted(const console::SiteAlarmEvent& e) override
    {
        Log(e, &alarms::AlarmListener::alarmStarted);
        Notify(console::text::siteAlarmStarted, e, true);
    }
    void siteAlarmCleared(const console::SiteAlarmEvent& e) override
    {
        Log(e, &alarms::AlarmListener::alarmCleared);
        Notify(console::text::siteAlarmCleared, e, false);
    }
    void siteAlarmChanged(const console::SiteAlarmEvent& e) override
    {
        Log(e, e.acknowledgedUtcMs ? &alarms::AlarmListener::alarmAcknowledged : &alarms::AlarmListener::alarmPeakUpdated);
    }

    // The alarm log keeps the console's alarms beside the local ones.
    void Log(const console::SiteAlarmEvent& e, void (alarms::AlarmListener::*call)(const alarms::AlarmEvent&))
    {
        alarms::AlarmEvent event;
        event.instrument = e.instrument;
        event.kind = e.kind == console::SiteAlarmKind::SiteWarning ? "siteWarning" : "station";
        event.startUtcMs = e.startUtcMs;
        event.endUtcMs = e.endUtcMs;
        event.peak = e.peak;
        event.acknowledgedUtcMs = e.acknowledgedUtcMs;
        (static_cast<alarms::AlarmListener*>(hooks.features)->*call)(event);
    }

    // The start is urgent and stays; the end replaces it, as for the local
    // alarms. Each station's alarm (and the site warning) has a slot of its
    // own above the local kinds'.
    void Notify(const LocalText& pattern, const console::SiteAlarmEvent& e, bool start)
    {
        if (hooks.notifier == nullptr) return;
        const std::string key = std::to_string(static_cast<int>(e.kind)) + "/" + e.station;
        auto slot = notificationSlots.find(key);
        if (slot == notificationSlots.end()) {
            if (!start) return;
            slot = notificationSlots.emplace(key, alarms::ALARM_KIND_COUNT + static_cast<int>(notificationSlots.size()))
                       .first;
        }
        if (start && !hooks.features->alarms().config().desktopNotifications) return;
        const std::string what = console::text::SiteAlarmText(e, language);
        const alarms::Notice notice{Fill(pattern.Or(language), {what}), e.instrument};
        if (start)
            hooks.notifier->started(slot->second, notice);
        else
            hooks.notifier->ended(slot->second, notice);
    }
    std::map<std::string, int> notificationSlots;
};

ConsoleApp* app = nullptr;
std::unique_ptr<SharedSound> sharedSound;

QSettings& Settings()
{
    static QSettings* settings = nullptr;
    if (settings == nullptr) settings = new QSettings(QStringLiteral("Kelmo"), QStringLiteral("Quorel"));
    return *settings;
}

console::ConsoleSettings LoadSettings()
{
    const publish::MqttConfig mqtt = publish::LoadDesktopMqttConfig(Settings());
    console::LoadedConsoleSettings loaded = console::LoadConsoleSettings(Settings(), mqtt.prefix);
    for (const std::string& problem : loaded.problems) std::fprintf(stderr, "quorel: %s\n", problem.c_str());
    return loaded.settings;
}

bool Wanted()
{
    return app->feed->site().settings().enabled || (app->window != nullptr && app->window->isVisible());
}

// Subscribes with the broker, the login and TLS of [Mqtt], publishing or not.
void StartFeed()
{
    if (app->starting || app->feed->running()) return;
    publish::MqttConfig config = publish::LoadDesktopMqttConfig(Settings());
    config.enabled = true;
    if (config.broker.empty() || publish::CheckMqttConfig(config, language)) return;
    auto start = [config](std::optional<publish::Secret> password) {
        app->starting = false;
        if (!Wanted()) return;
        console::BrokerSettings broker;
        broker.host = config.address.host;
        broker.port = config.address.port;
        broker.tls = config.address.tls;
        broker.caFile = config.caFile;
        broker.user = config.user;
        if (password) broker.password = password->reveal();
        broker.protocol5 = config.protocol == publish::MqttProtocol::V5;
        app->feed->start(std::move(broker));
    };
    app->starting = true;
    if (config.user.empty() || app->hooks.passwords == nullptr) return start(std::nullopt);
    std::weak_ptr<bool> alive = app->alive;
    app->hooks.passwords->readPassword(publish::PasswordAccount(config),
                                       [alive, start](std::optional<publish::Secret> password, std::string) {
                                           if (!alive.expired() && app != nullptr) start(std::move(password));
                                       });
}

void ShowStations()
{
    if (app->window == nullptr) {
        app->window = new console::ConsoleWindow(*app->feed, language);
        app->window->setAttribute(Qt::WA_QuitOnClose, false);
    }
    app->window->show();
    app->window->raise();
    app->window->activateWindow();
    StartFeed();
}

void EditConsole()
{
    if (app->dialog != nullptr) {
        app->dialog->raise();
        app->dialog->activateWindow();
        return;
    }
    auto* dialog = new console::ConsoleDialog(app->feed->site().settings(), language, app->hooks.window);
    app->dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog] {
        if (app == nullptr) return;
        const console::ConsoleSettings values = dialog->values();
        const publish::MqttConfig mqtt = publish::LoadDesktopMqttConfig(Settings());
        console::SaveConsoleSettings(Settings(), values, mqtt.prefix);
        const bool resubscribe = values.prefix != app->feed->site().settings().prefix;
        if (resubscribe) app->feed->stop();
        app->feed->site().setSettings(values, NowHostTime());
        if (!Wanted()) app->feed->stop();
        else StartFeed();
    });
    dialog->open();  // window-modal without a loop of its own: polling goes on
}

}  // namespace

alarms::AlarmSound* Console_Sound(alarms::AlarmSound* sound)
{
    sharedSound = std::make_unique<SharedSound>(sound);
    return sharedSound.get();
}

void Console_Start(const ConsoleHooks& hooks)
{
    app = new ConsoleApp;
    app->hooks = hooks;
    app->feed = std::make_unique<console::ConsoleFeed>(LoadSettings());
    app->feed->site().addAlarmListener(app);
    if (history::Store* store = hooks.features->store(); store != nullptr && store->isOpen()) {
        app->recorders = std::make_unique<StationRecorders>(*store, [](const std::string& station) {
            publish::MqttPublisher* local = app->hooks.features->publisher();
            return local != nullptr && local->baseTopic() == app->feed->site().settings().prefix + "/" + station;
        });
        app->feed->site().setStreamListener(app->recorders.get());
    }
    if (hooks.toolBar != nullptr) {
        app->strip = new console::SiteAlarmStrip(app->feed->site(), language, hooks.toolBar);
        // A tool bar shows and hides its widgets through their actions.
        QAction* shown = hooks.toolBar->addWidget(app->strip);
        shown->setVisible(false);
        QObject::connect(app->strip, &console::SiteAlarmStrip::alarmStateChanged, [shown] {
            if (app == nullptr) return;
            shown->setVisible(!app->strip->summary().isEmpty());
            if (app->hooks.titleChanged) app->hooks.titleChanged();
        });
    }
    if (hooks.viewMenu != nullptr) app->stationsAction = hooks.viewMenu->addAction(QString(), [] { ShowStations(); });
    QMenu* settings = hooks.settingsMenu != nullptr ? hooks.settingsMenu : hooks.viewMenu;
    if (settings != nullptr) app->settingsAction = settings->addAction(QString(), [] { EditConsole(); });
    Console_Retranslate();
    if (app->feed->site().settings().enabled) StartFeed();
}

void Console_Pass()
{
    if (app == nullptr) return;
    const HostTime now = NowHostTime();
    if (app->feed->running()) {
        app->feed->pass(now);
        if (!Wanted()) app->feed->stop();
    }
    if (app->recorders) app->recorders->pass();
    if (app->window != nullptr && app->window->isVisible()) app->window->refresh(now);
    if (sharedSound)
        sharedSound->setSiteRinging(app->hooks.features->alarms().config().sound && app->feed->site().anyUnacknowledged());
}

void Console_Retranslate()
{
    if (app == nullptr) return;
    if (app->stationsAction != nullptr) app->stationsAction->setText(Tr(stationsText));
    if (app->settingsAction != nullptr) app->settingsAction->setText(Tr(consoleSettingsText));
    if (app->strip != nullptr) app->strip->retranslate(language);
    if (app->window != nullptr) app->window->retranslate(language);
}

QString Console_TitleSuffix()
{
    if (app == nullptr) return {};
    QStringList kinds;
    for (const console::SiteAlarmEvent& e : app->feed->site().activeAlarms())
        kinds << QString::fromUtf8(e.kind == console::SiteAlarmKind::SiteWarning ? console::text::siteWarning.Or(language)
                                                                                 : console::text::stationAlarm.Or(language));
    kinds.removeDuplicates();
    if (kinds.isEmpty()) return {};
    return QString::fromUtf8(console::text::siteAlarmPrefix.Or(language)) + QStringLiteral(": ") +
           kinds.join(QStringLiteral(", "));
}

void Console_Stop()
{
    if (app == nullptr) return;
    delete app->window;
    delete app->dialog;
    delete app->strip;  // it listens to the console
    app->feed->stop();
    app->feed->site().setStreamListener(nullptr);
    if (app->recorders) app->recorders->closeAll(NowHostTime());
    app->feed->site().removeAlarmListener(app);
    app->recorders.reset();
    delete app;
    app = nullptr;
    if (sharedSound) sharedSound->setSiteRinging(false);
}
