// The main panel's display of the stream of readings, and what the
// application does when the driver layer reports a failure or a closed link.
#pragma once

#include "device/link.h"
#include "readings/readings.h"

class PanelDisplay : public quorel::ReadingsSink {
public:
    void onConnected(const quorel::Identity& identity) override;
    void onReading(const quorel::Reading& reading) override;
    void onSettings(const quorel::DeviceSettings& settings) override;
    void onEventLogStarted() override;
    void onEventRecord(const quorel::EventRecord& record) override;
    void onEventLogFinished() override;
    void onClosed(const quorel::HostTime& time) override;
    void onLinkLost(const quorel::LinkLoss& loss) override;
};

// Shows a reported failure as a message box in the current language; a
// closed link goes to the stream of readings and ends what needs the link
// (the network dialog, the settings shown).
class ApplicationLinkObserver : public LinkObserver {
public:
    void Report(const LocalMessage& message) override;
    void Closed(const LocalMessage* cause) override;
};

// The display and the observer of the desktop program.
PanelDisplay& Panel_Display();
ApplicationLinkObserver& Link_Observer();
// Subscribes the display to the stream of readings and hands the observer
// to the driver layer; Detach_Panel undoes both.
void Attach_Panel();
void Detach_Panel();
