// The desktop program's objects: the stream of its instrument's readings,
// the main panel's display of it, the observer the driver layer reports to,
// and the features with their windows. Run_Quorel makes one and hands it to
// the start, each pass of the main loop and the stop.
#pragma once

#include <memory>

#include "app/desktop/panel_display.h"
#include "readings/readings.h"

class DesktopFeatures;
class Features;

class Desktop {
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    quorel::ReadingsBus& readings() { return readings_; }

    // Hands the stream to the monitor, subscribes the display and the
    // network dialog to it and the observer to the driver layer;
    // detachPanel undoes it.
    void attachPanel();
    void detachPanel();

    // The features and their windows, after the panels are loaded; stopped
    // before the panels are discarded.
    void startFeatures();
    void stopFeatures();
    // The features' pass after each main-loop pass, and their time-driven
    // work while the thread waits; nothing while they are stopped.
    void pass();
    void passWhileWaiting();
    // The features of the instrument; only while they run.
    Features& features();

private:
    quorel::ReadingsBus readings_;
    PanelDisplay display_;
    ApplicationLinkObserver observer_{*this};
    std::unique_ptr<DesktopFeatures> features_;
};
