#include "device/transaction.h"

#include <cstdio>
#include <cstring>

#include "base/sleep.h"
#include "base/text.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "device/wire.h"

namespace {

const LocalMessage writeFailure{
    {{"FTDI Write", "FTDI Write", "FTDI Write"}},
    {{"Kann nicht auf das USB-Gerät schreiben!", "Cannot write to the USB device!",
      "L'écriture sur l'appareil USB n'est pas possible!"}}};
const LocalMessage queueStatusFailure{
    {{"FTDI Read", "FTDI Read", "FTDI Read"}},
    {{"Kann Queue Status nicht lesen!", "Cannot read queue status!",
      "Status de la file d'attent ne peut pas être lu!"}}};
const LocalMessage readFailure{
    {{"FTDI Read", "FTDI Read", "FTDI Read"}},
    {{"Kann nicht vom USB-Gerät lesen!", "Cannot read from USB device!",
      "Lécture de l'appareil USB n'est pas possible!"}}};
const LocalMessage invalidData{
    {{"FTDI Read", "FTDI Read", "FTDI Read"}},
    {{"Fehler beim Lesen - Daten sind ungültig!", "Error while reading - data is invalid!",
      "Erreur pendant lécture - données ne sont pas valables!"}}};

// A transport failure: tell the operator, then close the instrument.
void Fail(const LocalMessage& message)
{
    Report_Link_Failure(message);
    Close_Device(&message);
}

bool WriteAll(const char* data, std::uint32_t size)
{
    std::uint32_t written = 0;
    return FT_Write(ftHandle, data, size, &written) == FT_OK && written == size;
}

// Waits until the reply is complete: the expected length has arrived, or
// (expected < 0) the queue stopped growing after some payload, or the poll
// limit ran out. Returns false on a queue-status failure.
bool WaitForReply(int expectedLength, std::size_t echoLength, std::uint32_t* queued)
{
    int pollCounter = 0;
    std::uint32_t previous = 0;
    *queued = 0;
    for (;;) {
        previous = *queued;
        if (FT_GetQueueStatus(ftHandle, queued) != FT_OK) return false;
        if (expectedLength >= 0 && *queued == static_cast<std::uint32_t>(expectedLength)) return true;
        ++pollCounter;
        Sleep(QUEUE_POLL_MS);
        Link_Waiting();
        if (pollCounter > QUEUE_POLL_LIMIT) return true;
        if (expectedLength < 0 && *queued == previous && *queued > echoLength + 2) return true;
    }
}

// Reads `queued` bytes into buffer as text. What does not fit into the
// buffer is read and dropped, so the next reply does not start with it.
bool ReadReply(char* buffer, std::uint32_t queued)
{
    const std::uint32_t capacity = REPLY_BUFFER_SIZE - 1;
    const std::uint32_t wanted = queued < capacity ? queued : capacity;
    std::uint32_t got = 0;
    if (wanted > 0 && FT_Read(ftHandle, buffer, wanted, &got) != FT_OK) return false;
    if (got > wanted) got = wanted;
    buffer[got] = '\0';

    static char discard[4096];
    std::uint32_t rest = queued - wanted;
    while (rest > 0) {
        const std::uint32_t chunk = rest < sizeof discard ? rest : static_cast<std::uint32_t>(sizeof discard);
        std::uint32_t dropped = 0;
        if (FT_Read(ftHandle, discard, chunk, &dropped) != FT_OK) return false;
        if (dropped == 0) break;  // the driver has nothing more
        rest -= dropped < rest ? dropped : rest;
    }
    return true;
}

}  // namespace

void Send_Command(int expectedLength, char* buffer, const char* command)
{
    if (ftHandle == nullptr) return;
    const std::size_t commandLength = std::strlen(command);
    if (commandLength > MAX_COMMAND_LENGTH) return;

    // "CMD:" + command + ":OK"
    const std::size_t echoLength = commandLength + 7;
    static const char carriageReturn = '\r';

    for (int attemptsLeft = TRANSACTION_ATTEMPTS; attemptsLeft > 0; --attemptsLeft) {
        if (!WriteAll(command, static_cast<std::uint32_t>(commandLength)) || !WriteAll(&carriageReturn, 1)) {
            Fail(writeFailure);
            return;
        }
        std::uint32_t queued = 0;
        if (!WaitForReply(expectedLength, echoLength, &queued)) {
            buffer[0] = '\0';
            Fail(queueStatusFailure);
            return;
        }
        if (!ReadReply(buffer, queued)) {
            buffer[0] = '\0';
            Fail(readFailure);
            return;
        }
        const std::size_t textLength = std::strlen(buffer);
        if (const auto payloadStart = wire::FindPayload(std::string_view(buffer, textLength), command)) {
            std::memmove(buffer, buffer + *payloadStart, textLength - *payloadStart + 1);
            return;
        }
        buffer[0] = '\0';
    }
    Fail(invalidData);
}

void Cut_Line_End(char* text)
{
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = '\0';
            return;
        }
    }
}
