// The site console in the desktop program: View → Stations…, Settings →
// Console…, the console's alarms beside the alarm banner, in the title, the
// notifications, the sound and the alarm log, and the remote stations'
// readings in the history.
#pragma once

#include <functional>

class QMainWindow;
class QMenu;
class QString;
class QToolBar;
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
    QToolBar* toolBar = nullptr;  // the banner's bar: the console's alarms go there
    Features* features = nullptr;
    quorel::alarms::AlarmNotifier* notifier = nullptr;
    quorel::publish::PasswordStore* passwords = nullptr;
    std::function<void()> titleChanged;
};

// The alarm sound as the announcer should see it: it also rings while a
// console alarm is not acknowledged. Call before the announcer is made.
quorel::alarms::AlarmSound* Console_Sound(quorel::alarms::AlarmSound* sound);
void Console_Start(const ConsoleHooks& hooks);
// Once per main-loop pass, in the features' pass.
void Console_Pass();
void Console_Retranslate();
// Before the tool bar and the features go.
void Console_Stop();
// "SITE: Site warning" for the window title; empty while no console alarm.
QString Console_TitleSuffix();
