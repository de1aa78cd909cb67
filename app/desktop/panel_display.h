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

class Desktop;

// Shows a reported failure as a message box in the current language; while
// a transaction waits, the features' time-driven work goes on.
class ApplicationLinkObserver : public LinkObserver {
public:
    explicit ApplicationLinkObserver(Desktop& desktop) : desktop_(desktop) {}
    void Report(const LocalMessage& message) override;
    void Waiting() override;

private:
    Desktop& desktop_;
};
