// The stream of readings: what one poll step read from the instrument, the
// connection's events and the event-log records, handed to a list of
// subscribers (the panel, the history, the alarms, the publisher).
//
// Contract for subscribers:
//  - every call arrives on the thread that runs the poll step, in the order
//    the step produced the values;
//  - a subscriber returns at once: it does not wait on the disk, the network
//    or a dialog (batch, or hand over to a thread of your own);
//  - a subscriber sees values, never the link: it cannot send a command.
//
// This library depends on nothing of the program and on no Qt module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "readings/subscribers.h"

namespace quorel {

// Host time of a value: wall clock in UTC for storage and display, the
// monotonic clock for intervals (immune to clock changes).
struct HostTime {
    std::int64_t utcMs = 0;        // milliseconds since 1970-01-01T00:00:00Z
    std::int64_t monotonicNs = 0;  // steady clock, arbitrary origin
};

HostTime NowHostTime();
// The clock NowHostTime reads: the system's when empty. Tests put the
// program on a virtual clock.
void SetHostClock(std::function<HostTime()> clock);

// One channel: its value and its state, each absent when the instrument's
// reply held no number ("no reading").
struct Channel {
    std::optional<double> value;
    std::optional<int> state;
};

// The values of one complete poll step. The slow readings and the clock are
// read on some steps only: `climateRead` and `clockRead` tell whether this
// step read them; when read, a value still may be absent (no number).
struct Reading {
    HostTime time;
    Channel negativeField;  // kV/m, the "R" channel, as the instrument reports it: its size
    Channel positiveField;  // kV/m, the "B" channel
    Channel discharge;      // the "Y" channel

    bool climateRead = false;
    std::optional<double> usbVoltage;   // V
    std::optional<double> temperature;  // °C
    std::optional<double> humidity;     // % relative humidity
    // The payloads as the instrument wrote them (shown with their units).
    std::string usbVoltageText;
    std::string temperatureText;
    std::string humidityText;

    bool clockRead = false;
    std::string instrumentClock;  // the instrument's date and time text
};

// The negative field as it leaves the program (topics, history, exports):
// kV/m with its sign, like the alarm set-points and peaks. The instrument
// reports the field's size; this is the one place that turns it round (a
// value already negative stays as it is).
std::optional<double> SignedNegativeField(const std::optional<double>& reported);

// The instrument's own settings as read back from it.
struct DeviceSettings {
    HostTime time;
    std::string name;  // bytes as received
    std::optional<int> timeZone;
    bool summerTime = false;
};

// One record of the instrument's event log, newest first. The fields are
// the record's columns as text; `slot` is its index in the ring (0..239).
struct EventRecord {
    int slot = 0;
    int row = 0;  // 1 for the newest record of this walk
    std::string timeStamp;
    std::string negativeField;
    std::string positiveField;
    std::string discharge;
    std::string temperature;
    std::string humidity;
};

// The link's life.
struct Identity {
    HostTime time;
    std::string id;    // the instrument's identity reply, e.g. serial and firmware
    std::string port;  // the description of the port it was opened on
};

struct LinkLoss {
    HostTime time;
    std::string title;    // the failure's title and message, as shown to the operator
    std::string message;
};

// A subscriber: override what you need. Default bodies ignore the value.
class ReadingsSink {
public:
    virtual ~ReadingsSink() = default;
    virtual void onConnected(const Identity&) {}
    virtual void onReading(const Reading&) {}
    virtual void onSettings(const DeviceSettings&) {}
    virtual void onEventLogStarted() {}
    virtual void onEventRecord(const EventRecord&) {}
    virtual void onEventLogFinished() {}
    // The operator (or the program) closed the link.
    virtual void onClosed(const HostTime&) {}
    // A transport failure closed the link; onClosed does not follow.
    virtual void onLinkLost(const LinkLoss&) {}
};

// The subscriber list, one per source of readings (the local instrument, a
// remote station). Subscribers are called in the order they were added;
// adding or removing during a delivery takes effect with the next value.
class ReadingsBus {
public:
    void subscribe(ReadingsSink* sink) { sinks_.add(sink); }
    void unsubscribe(ReadingsSink* sink) { sinks_.remove(sink); }
    bool empty() const { return sinks_.empty(); }

    void connected(const Identity& identity);
    void reading(const Reading& reading);
    void settings(const DeviceSettings& settings);
    void eventLogStarted();
    void eventRecord(const EventRecord& record);
    void eventLogFinished();
    void closed(const HostTime& time);
    void linkLost(const LinkLoss& loss);

private:
    template <typename Call>
    void deliver(Call call) { sinks_.deliver(call); }

    Subscribers<ReadingsSink> sinks_;
};

}  // namespace quorel
