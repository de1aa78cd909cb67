// The poll step: one pass over the instrument's live readings, run by the
// main loop between two event passes. It produces one readings value for
// the subscribers; when an exchange closes the link, the step ends at once
// and nothing partial is published.
#include <string>

#include "device/commands.h"
#include "device/link.h"
#include "device/wire.h"
#include "monitor/monitor.h"
#include "readings/readings.h"
#include "base/shared.h"
#include "base/text.h"

int tickCounter = 0;
bool refreshSettings = true;
bool readEventLog = true;

namespace {

constexpr int TICK_PERIOD = 80;
constexpr int SLOW_READING_EVERY = 20;
constexpr int CLOCK_READING_EVERY = 5;

// Field readings above this show as the instrument's full scale.
constexpr int FIELD_LIMIT = 395;
constexpr int FIELD_FULL_SCALE = 399;
constexpr double FIELD_DIVISOR = 100.0;
constexpr double DISCHARGE_DIVISOR = 10.0;

// A text payload is kept to a length no sane reading reaches.
constexpr std::size_t MAX_TEXT_PAYLOAD = 64;

bool ReadText(const CommandSpec& entry, std::string* text, std::optional<double>* number)
{
    if (!Exchange(entry)) return false;
    *text = std::string(replyBuffer).substr(0, MAX_TEXT_PAYLOAD);
    *number = wire::ParseDecimal(*text);
    return true;
}

bool ReadField(const CommandSpec& entry, std::optional<double>* value)
{
    if (!Exchange(entry)) return false;
    value->reset();
    if (std::optional<int> n = wire::ParseInt(replyBuffer)) {
        if (*n > FIELD_LIMIT) *n = FIELD_FULL_SCALE;
        *value = *n / FIELD_DIVISOR;
    }
    return true;
}

bool ReadDischarge(std::optional<double>* value)
{
    if (!Exchange(cmd::YV)) return false;
    value->reset();
    if (std::optional<int> n = wire::ParseInt(replyBuffer)) *value = *n / DISCHARGE_DIVISOR;
    return true;
}

bool ReadState(const CommandSpec& entry, std::optional<int>* state)
{
    if (!Exchange(entry)) return false;
    *state = wire::ParseInt(replyBuffer);
    return true;
}

}  // namespace

namespace {

quorel::ReadingsBus* stream = nullptr;

std::string Text(const LocalText& text)
{
    const char* shown = text.In(language);
    return shown != nullptr ? shown : "";
}

}  // namespace

void Set_Readings_Stream(quorel::ReadingsBus* newStream)
{
    stream = newStream;
    SetLinkClosedHandler(Monitor_Link_Closed);
}

quorel::ReadingsBus& Readings_Stream()
{
    static quorel::ReadingsBus nowhere;
    return stream != nullptr ? *stream : nowhere;
}

void Monitor_Link_Closed(const LocalMessage* cause)
{
    refreshSettings = true;
    if (cause != nullptr) {
        quorel::LinkLoss loss;
        loss.time = quorel::NowHostTime();
        loss.title = Text(cause->title);
        loss.message = Text(cause->message);
        Readings_Stream().linkLost(loss);
    } else {
        Readings_Stream().closed(quorel::NowHostTime());
    }
}

void Reset_Monitor_State()
{
    stream = nullptr;
    tickCounter = 0;
    refreshSettings = true;
    readEventLog = true;
}

void Poll_Device()
{
    if (!Link_Is_Open()) return;

    tickCounter -= 1;
    if (tickCounter < 1) tickCounter = TICK_PERIOD;

    if (refreshSettings) {
        refreshSettings = false;
        Read_Back_Settings();
        if (!Link_Is_Open()) return;
    }

    quorel::Reading reading;
    if (tickCounter % SLOW_READING_EVERY == 0) {
        reading.climateRead = true;
        if (!ReadText(cmd::USB, &reading.usbVoltageText, &reading.usbVoltage)) return;
        if (!ReadText(cmd::TM, &reading.temperatureText, &reading.temperature)) return;
        if (!ReadText(cmd::RH, &reading.humidityText, &reading.humidity)) return;
    }

    if (tickCounter % CLOCK_READING_EVERY == 0) {
        if (!Exchange(cmd::TIME)) return;
        reading.clockRead = true;
        reading.instrumentClock = replyBuffer;
    }

    if (!ReadField(cmd::RV, &reading.negativeField.value)) return;
    if (!ReadState(cmd::RS, &reading.negativeField.state)) return;
    if (!ReadField(cmd::BV, &reading.positiveField.value)) return;
    if (!ReadState(cmd::BS, &reading.positiveField.state)) return;
    if (!ReadDischarge(&reading.discharge.value)) return;
    if (!ReadState(cmd::YS, &reading.discharge.state)) return;
    reading.time = quorel::NowHostTime();
    Readings_Stream().reading(reading);

    if (readEventLog) {
        readEventLog = false;
        Load_Event_Log();
    }
}
