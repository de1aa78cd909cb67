// Desktop notifications through org.freedesktop.Notifications on the session
// bus. No call waits for its answer: the id of a start's notification
// arrives later and is kept, so that the end replaces it (an end that comes
// before that answer waits for it). Without a session bus nothing is sent,
// and a bus without the service just answers an error nobody waits for.
#pragma once

#include <QObject>

#include <map>
#include <optional>

#include "alarms/alarm_announcer.h"

namespace quorel::alarms {

class DesktopNotifier : public AlarmNotifier {
public:
    DesktopNotifier();
    void started(int slot, const Notice& notice) override;
    void ended(int slot, const Notice& notice) override;
    // Replaces the slot's notification when known; ended() gives the all-clear.
    void raised(int slot, const Notice& notice, bool critical) override;
    bool available() const { return available_; }

private:
    struct Slot {
        unsigned id = 0;            // the start's notification, once known
        bool waiting = false;       // the start's answer has not come yet
        std::optional<Notice> end;  // an end waiting for that answer
        unsigned generation = 0;    // tells a stale answer from the current one
    };
    void sendEnd(Slot& slot, const Notice& notice);
    void startWith(int slot, const Notice& notice, unsigned char urgency);

    bool available_ = false;
    // One slot per local alarm kind (0 .. ALARM_KIND_COUNT-1); the site
    // console's alarms take slots above those, one per station and kind.
    std::map<int, Slot> slots_;
    QObject answers_;  // owns the watchers of the answers: none outlives this
};

}  // namespace quorel::alarms
