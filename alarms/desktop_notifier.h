// Desktop notifications through org.freedesktop.Notifications on the session
// bus. The call is sent without waiting for its answer; without a session
// bus nothing is sent, and a bus without the service just answers an error
// nobody waits for.
#pragma once

#include "alarms/alarm_announcer.h"

namespace quorel::alarms {

class DesktopNotifier : public AlarmNotifier {
public:
    DesktopNotifier();
    void show(const QString& summary, const QString& body) override;
    bool available() const { return available_; }

private:
    bool available_ = false;
};

}  // namespace quorel::alarms
