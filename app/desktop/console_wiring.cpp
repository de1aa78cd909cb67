#include "app/desktop/console_wiring.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QBoxLayout>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "alarms/alarm_announcer.h"
#include "app/desktop/console_recording.h"
#include "app/common/features.h"
#include "app/desktop/while_alive.h"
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
    void setWarningRinging(bool ringing)
    {
        warning_ = ringing;
        update();
    }

private:
    void update()
    {
        const bool ringing = local_ || site_ || warning_;
        if (ringing == shown_ || sound_ == nullptr) return;
        shown_ = ringing;
        sound_->setRinging(ringing);
    }
    alarms::AlarmSound* sound_;
    bool local_ = false, site_ = false, warning_ = false, shown_ = false;
};

// The lightning warning's input to the shared sound.
class WarningInput : public alarms::AlarmSound {
public:
    explicit WarningInput(SharedSound& shared) : shared_(shared) {}
    void setRinging(bool ringing) override { shared_.setWarningRinging(ringing); }

private:
    SharedSound& shared_;
};

}  // namespace

struct ConsoleWiring::State : console::SiteAlarmListener {
    ConsoleHooks hooks;
    SharedSound* sharedSound = nullptr;  // the wiring's own: the announcer outlives the console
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
        // The site's own alarms, apart from the instruments' in the log.
        const bool siteWarning = e.kind == console::SiteAlarmKind::SiteWarning;
        event.site = e.site.empty() ? std::string("site") : e.site;
        event.instrument = siteWarning ? std::string() : e.instrument;
        event.kind = siteWarning ? "siteWarning" : "station";
        event.startUtcMs = e.startUtcMs;
        event.endUtcMs = e.endUtcMs;
        event.peak = e.peak;
        event.acknowledgedUtcMs = e.acknowledgedUtcMs;
        (static_cast<alarms::AlarmListener*>(hooks.features)->*call)(event);
    }

    // The start is urgent and stays; the end replaces it, as for the local
    // alarms. Each station's alarm (and the site warning) has a slot of its
    // own above the local kinds' and the lightning warning's. The notifier
    // is the desktop's switch: [Alarms] desktopNotifications decides.
    void Notify(const LocalText& pattern, const console::SiteAlarmEvent& e, bool start)
    {
        if (hooks.notifier == nullptr) return;
        const std::string key = std::to_string(static_cast<int>(e.kind)) + "/" + e.station;
        auto slot = notificationSlots.find(key);
        if (slot == notificationSlots.end()) {
            if (!start) return;
            slot = notificationSlots.emplace(key, alarms::ALARM_KIND_COUNT + 1 + static_cast<int>(notificationSlots.size()))
                       .first;
        }
        const std::string what = console::text::SiteAlarmText(e, language);
        const alarms::Notice notice{Fill(pattern.Or(language), {what}), e.instrument};
        if (start)
            hooks.notifier->started(slot->second, notice);
        else
            hooks.notifier->ended(slot->second, notice);
    }
    std::map<std::string, int> notificationSlots;
};

namespace {

using State = ConsoleWiring::State;

QSettings& Settings(State& s) { return *s.hooks.settings; }

console::ConsoleSettings LoadSettings(State& s)
{
    const publish::MqttConfig mqtt = publish::LoadDesktopMqttConfig(Settings(s));
    console::LoadedConsoleSettings loaded = console::LoadConsoleSettings(Settings(s), mqtt.prefix);
    for (const std::string& problem : loaded.problems) std::fprintf(stderr, "quorel: %s\n", problem.c_str());
    return loaded.settings;
}

bool Wanted(State& s)
{
    return s.feed->site().settings().enabled || (s.window != nullptr && s.window->isVisible());
}

// Subscribes with the broker, the login and TLS of [Mqtt], publishing or not.
void StartFeed(const std::shared_ptr<State>& state)
{
    State& s = *state;
    if (s.starting || s.feed->running()) return;
    publish::MqttConfig config = publish::LoadDesktopMqttConfig(Settings(s));
    config.enabled = true;
    if (config.broker.empty() || publish::CheckMqttConfig(config, language)) return;
    std::weak_ptr<State> alive = state;
    auto start = [config, alive](std::optional<publish::Secret> password) {
        const std::shared_ptr<State> live = alive.lock();
        if (live == nullptr) return;
        live->starting = false;
        if (!Wanted(*live)) return;
        console::BrokerSettings broker;
        broker.host = config.address.host;
        broker.port = config.address.port;
        broker.tls = config.address.tls;
        broker.caFile = config.caFile;
        broker.user = config.user;
        if (password) broker.password = password->reveal();
        broker.protocol5 = config.protocol == publish::MqttProtocol::V5;
        live->feed->start(std::move(broker));
    };
    s.starting = true;
    if (config.user.empty() || s.hooks.passwords == nullptr) return start(std::nullopt);
    s.hooks.passwords->readPassword(publish::PasswordAccount(config),
                                    [start](std::optional<publish::Secret> password, std::string) {
                                        start(std::move(password));
                                    });
}

void ShowStations(const std::shared_ptr<State>& state)
{
    State& s = *state;
    if (s.window == nullptr) {
        s.window = new console::ConsoleWindow(*s.feed, language);
        s.window->setAttribute(Qt::WA_QuitOnClose, false);
    }
    s.window->show();
    s.window->raise();
    s.window->activateWindow();
    StartFeed(state);
}

void EditConsole(const std::shared_ptr<State>& state)
{
    State& s = *state;
    if (s.dialog != nullptr) {
        s.dialog->raise();
        s.dialog->activateWindow();
        return;
    }
    auto* dialog = new console::ConsoleDialog(s.feed->site().settings(), language, s.hooks.window);
    s.dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<State> alive = state;
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, alive] {
        const std::shared_ptr<State> live = alive.lock();
        if (live == nullptr) return;
        const console::ConsoleSettings values = dialog->values();
        const publish::MqttConfig mqtt = publish::LoadDesktopMqttConfig(Settings(*live));
        console::SaveConsoleSettings(Settings(*live), values, mqtt.prefix);
        const bool resubscribe = values.prefix != live->feed->site().settings().prefix;
        if (resubscribe) live->feed->stop();
        live->feed->site().setSettings(values, NowHostTime());
        if (!Wanted(*live)) live->feed->stop();
        else StartFeed(live);
    });
    dialog->open();  // window-modal without a loop of its own: polling goes on
}

}  // namespace

ConsoleWiring::ConsoleWiring() = default;

ConsoleWiring::~ConsoleWiring() { stop(); }

alarms::AlarmSound* ConsoleWiring::sound(alarms::AlarmSound* sound)
{
    auto shared = std::make_unique<SharedSound>(sound);
    SharedSound* made = shared.get();
    warningSound_ = std::make_unique<WarningInput>(*made);
    sound_ = std::move(shared);
    return made;
}

alarms::AlarmSound* ConsoleWiring::warningSound() { return warningSound_.get(); }

void ConsoleWiring::start(const ConsoleHooks& hooks)
{
    stop();
    state_ = std::make_shared<State>();
    State& s = *state_;
    s.hooks = hooks;
    s.sharedSound = static_cast<SharedSound*>(sound_.get());
    s.feed = std::make_unique<console::ConsoleFeed>(LoadSettings(s));
    s.feed->site().addAlarmListener(&s);
    // The site level drops after the same dwell as the local warning.
    s.feed->level().setDwellMinutes(static_cast<int>(std::lround(hooks.features->warning().config().dwellMinutes)));
    if (history::Store* store = hooks.features->store(); store != nullptr && store->isOpen()) {
        State* own = &s;
        s.recorders = std::make_unique<StationRecorders>(*store, [own](const std::string& station) {
            publish::MqttPublisher* local = own->hooks.features->publisher();
            return local != nullptr && local->baseTopic() == own->feed->site().settings().prefix + "/" + station;
        });
        s.feed->site().setStreamListener(s.recorders.get());
    }
    if (hooks.alarmsColumn != nullptr) {
        s.strip = new console::SiteAlarmStrip(s.feed->site(), language, hooks.alarmsColumn->parentWidget());
        hooks.alarmsColumn->addWidget(s.strip);
        s.strip->setVisible(false);
        QObject::connect(s.strip, &console::SiteAlarmStrip::alarmStateChanged,
                         WhileAlive(state_, [](const std::shared_ptr<State>& live) {
                             live->strip->setVisible(!live->strip->summary().isEmpty());
                             if (live->hooks.titleChanged) live->hooks.titleChanged();
                         }));
    }
    if (hooks.viewMenu != nullptr) s.stationsAction = hooks.viewMenu->addAction(QString(), WhileAlive(state_, ShowStations));
    QMenu* settings = hooks.settingsMenu != nullptr ? hooks.settingsMenu : hooks.viewMenu;
    if (settings != nullptr) s.settingsAction = settings->addAction(QString(), WhileAlive(state_, EditConsole));
    retranslate();
    if (s.feed->site().settings().enabled) StartFeed(state_);
}

void ConsoleWiring::pass()
{
    if (state_ == nullptr || state_->feed == nullptr) return;
    State& s = *state_;
    const HostTime now = NowHostTime();
    if (s.feed->running()) {
        s.feed->pass(now);
        if (!Wanted(s)) s.feed->stop();
    }
    if (s.recorders) s.recorders->pass();
    if (s.window != nullptr && s.window->isVisible()) s.window->refresh(now);
    if (s.sharedSound)
        s.sharedSound->setSiteRinging(s.hooks.features->alarms().config().sound && s.feed->site().anyUnacknowledged());
}

void ConsoleWiring::retranslate()
{
    if (state_ == nullptr) return;
    State& s = *state_;
    if (s.stationsAction != nullptr) s.stationsAction->setText(Tr(stationsText));
    if (s.settingsAction != nullptr) s.settingsAction->setText(Tr(consoleSettingsText));
    if (s.strip != nullptr) s.strip->retranslate(language);
    if (s.window != nullptr) s.window->retranslate(language);
}

std::vector<alarms::SiteAlarmLine> ConsoleWiring::siteAlarms() const
{
    std::vector<alarms::SiteAlarmLine> lines;
    if (state_ == nullptr || state_->feed == nullptr) return lines;
    for (const console::SiteAlarmEvent& e : state_->feed->site().activeAlarms()) {
        const bool site = e.kind == console::SiteAlarmKind::SiteWarning;
        lines.push_back({site, (site ? console::text::siteWarning : console::text::stationAlarm).Or(language),
                         console::text::SiteAlarmText(e, language)});
    }
    return lines;
}

std::string ConsoleWiring::recordingMessage(int lang) const
{
    if (state_ == nullptr || state_->recorders == nullptr) return {};
    return state_->recorders->message(lang);
}

void ConsoleWiring::stop()
{
    if (state_ == nullptr) return;
    State& s = *state_;
    delete s.window;
    delete s.dialog;
    delete s.strip;  // it listens to the console
    delete s.stationsAction;
    delete s.settingsAction;
    if (s.feed != nullptr) {
        s.feed->stop();
        s.feed->site().setStreamListener(nullptr);
        if (s.recorders) s.recorders->closeAll(NowHostTime());
        s.feed->site().removeAlarmListener(&s);
    }
    s.recorders.reset();
    if (s.sharedSound) s.sharedSound->setSiteRinging(false);
    state_.reset();
}
