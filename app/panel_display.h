// The main panel's display of the stream of readings, and what the
// application does when the driver layer reports a failure or waits.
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

// Shows a reported failure as a message box in the current language; while
// a transaction waits, the features' time-driven work goes on.
class ApplicationLinkObserver : public LinkObserver {
public:
    void Report(const LocalMessage& message) override;
    void Waiting() override;
};

// The stream of readings of the desktop's instrument, the display and the
// observer of the desktop program.
quorel::ReadingsBus& Instrument_Readings();
PanelDisplay& Panel_Display();
ApplicationLinkObserver& Link_Observer();
// Hands the stream to the monitor, subscribes the display and the network
// dialog to it and hands the observer to the driver layer; Detach_Panel
// undoes it.
void Attach_Panel();
void Detach_Panel();
