// The features' windows in the desktop program: the trend window, the alarm
// banner and dialogs, the alarm log, the MQTT settings and state, the event
// log's export and the site console, placed beside the panels' own controls.
#pragma once

#include <memory>

#include "app/common/features.h"
#include "readings/readings.h"

class DesktopFeatures {
public:
    // The features of the instrument whose readings come on `stream`.
    explicit DesktopFeatures(quorel::ReadingsBus& stream);
    ~DesktopFeatures();  // stops
    DesktopFeatures(const DesktopFeatures&) = delete;
    DesktopFeatures& operator=(const DesktopFeatures&) = delete;

    // After the panels are loaded and the language is applied.
    void start();
    // Once per main-loop pass, after the event pass; puts the texts in a
    // language the operator chose since the last pass.
    void pass();
    // While the thread waits (a transaction, a message box, a dialog's
    // loop): the features' time-driven work when it is due.
    void passWhileWaiting();
    // Before the panels are discarded.
    void stop();

    Features& features();

    struct State;

private:
    std::shared_ptr<State> state_;
};
