// The site console in the desktop program: View → Stations…, Settings →
// Console…, the console's alarms beside the alarm banner, in the title, the
// notifications, the sound and the alarm log, and the remote stations'
// readings in the history.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/verdict.h"

class QMainWindow;
class QMenu;
class QSettings;
class QBoxLayout;
class Features;

namespace quorel::alarms {
class AlarmNotifier;
class AlarmSound;
}  // namespace quorel::alarms
namespace quorel::publish {
class PasswordStore;
}

struct ConsoleHooks {
    QMainWindow* window = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* settingsMenu = nullptr;
    QBoxLayout* alarmsColumn = nullptr;  // the banner's column: the console's alarms go below it
    Features* features = nullptr;
    QSettings* settings = nullptr;  // the desktop's settings: [Mqtt] and [Console]
    quorel::alarms::AlarmNotifier* notifier = nullptr;
    quorel::publish::PasswordStore* passwords = nullptr;
    std::function<void()> titleChanged;
};

// The console of the desktop program, made by its features and handed the
// window's places through ConsoleHooks; its data, alarms and recorders are
// its own.
class ConsoleWiring {
public:
    ConsoleWiring();
    ~ConsoleWiring();  // stops
    ConsoleWiring(const ConsoleWiring&) = delete;
    ConsoleWiring& operator=(const ConsoleWiring&) = delete;

    // The alarm sound as the announcer should see it: it also rings while a
    // console alarm is not acknowledged. Call before the announcer is made.
    quorel::alarms::AlarmSound* sound(quorel::alarms::AlarmSound* sound);
    // The lightning warning's way into the same sound; after sound().
    quorel::alarms::AlarmSound* warningSound();
    void start(const ConsoleHooks& hooks);
    // Once per main-loop pass, in the features' pass.
    void pass();
    void retranslate();
    // Before the alarms' column and the features go.
    void stop();
    // The site's active alarms in words, for the main window's verdict.
    std::vector<quorel::alarms::SiteAlarmLine> siteAlarms() const;
    // Why recording a remote station stopped, in `lang`; empty while it works.
    std::string recordingMessage(int lang) const;

    struct State;

private:
    std::unique_ptr<quorel::alarms::AlarmSound> sound_;  // outlives the console: the announcer rings through it
    std::unique_ptr<quorel::alarms::AlarmSound> warningSound_;  // rings through sound_
    std::shared_ptr<State> state_;
};
