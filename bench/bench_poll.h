// Figures of the monitor against the instrument that is open (ftHandle):
// the main-loop pass with its poll step, the event-log read, and the CPU
// time the program spends per pass.
#pragma once

#include <functional>

#include "publish/publisher.h"

class Desktop;

// Publishing to a broker the benchmark started, and how to stop it.
struct PublishingBench {
    quorel::publish::PublisherSettings settings;
    std::function<bool()> connected;  // waits until the publisher is connected
    std::function<void()> stopBroker;
};

// Loads the panels the poll step writes into (full program start-up, with
// the history and the alarms), measures the event-log read and `steps`
// main-loop passes, and prints each figure beside its ideal. With
// `publishing`, the passes are measured again while publishing to the broker
// and after the broker stopped. Returns true when every target is met.
bool Bench_Poll(Desktop& desktop, int steps, const PublishingBench* publishing = nullptr);
