#include "app/station/service_notifier.h"

#include <algorithm>
#include <cstdlib>

#include <systemd/sd-daemon.h>

#include "base/text.h"

namespace {

const LocalText instrumentConnectedText{{"Messgerät verbunden", "instrument connected", "instrument connecté"}};
const LocalText noInstrumentText{{"kein Messgerät", "no instrument", "aucun instrument"}};
const LocalText brokerConnectedText{{"Broker verbunden", "broker connected", "broker connecté"}};
const LocalText brokerNotConnectedText{{"Broker nicht verbunden", "broker not connected", "broker non connecté"}};
const LocalText noAlarmText{{"kein Alarm", "no alarm", "aucune alarme"}};
const LocalText alarmText{{"Alarm: %1", "alarm: %1", "alarme : %1"}};

}  // namespace

ServiceNotifier::ServiceNotifier()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket != nullptr && socket[0] != '\0';
    std::uint64_t usec = 0;
    // Positive when the watchdog is on for this process.
    if (enabled_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        const auto quarter = static_cast<std::int64_t>(std::min<std::uint64_t>(usec, INT64_MAX / 1000) * 1000 / 4);
        feedEveryNs_ = std::clamp<std::int64_t>(quarter, 1, LONGEST_FEED_EVERY_NS);
    }
}

void ServiceNotifier::send(const std::string& message)
{
    if (enabled_) sd_notify(0, message.c_str());
}

void ServiceNotifier::ready() { send("READY=1"); }

void ServiceNotifier::alive(std::int64_t monotonicNs)
{
    if (feedEveryNs_ == 0) return;
    if (lastFeedNs_ && monotonicNs - *lastFeedNs_ < feedEveryNs_) return;
    lastFeedNs_ = monotonicNs;
    send("WATCHDOG=1");
}

void ServiceNotifier::status(const std::string& text)
{
    if (text == status_) return;
    status_ = text;
    send("STATUS=" + text);
}

void ServiceNotifier::stopping() { send("STOPPING=1"); }

std::string ServiceStatusText(bool instrument, std::optional<bool> broker, const std::string& alarms, int lang)
{
    std::string text = (instrument ? instrumentConnectedText : noInstrumentText).Or(lang);
    if (broker) text += std::string(", ") + (*broker ? brokerConnectedText : brokerNotConnectedText).Or(lang);
    text += ", ";
    text += alarms.empty() ? std::string(noAlarmText.Or(lang)) : Fill(alarmText.Or(lang), {alarms});
    return text;
}
