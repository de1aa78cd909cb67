/*
 * Takes the link from closed to fully configured and back, with ftHandle as the only record of the
 * outcome. Open_Device stores the handle first and then applies the line settings in sequence; the
 * first step that fails goes to AbandonOpen, which undoes the open. Close_Device clears the handle
 * before it announces the end through Link_Closed. Each driver failure acted on here becomes a
 * three-language message for Report_Link_Failure.
 */
#include "device/port.h"

#include <array>
#include <string>

#include "base/text.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/serial_diagnosis.h"

namespace {

// With 8 data bits, no parity and one stop bit, a byte takes 10 bits on the line: at most 11520
// bytes a second, or about 2304 within LINE_TIMEOUT_MS.
inline constexpr std::uint32_t BAUD_RATE = 115200;
inline constexpr std::uint32_t USB_TRANSFER_SIZE = 4096;
inline constexpr std::uint32_t LINE_TIMEOUT_MS = 200;
inline constexpr std::uint8_t LATENCY_MS = 2;

const LocalText openingTitle{{"Fehler beim Öffnen", "Opening error", "Erreur d'ouverture"}};
const LocalText configurationTitle{
    {"Fehler beim Konfigurieren", "Error during configuration", "Erreur pendant la configuration"}};

const LocalMessage alreadyOpen{
    openingTitle,
    {{"USB-Gerät ist bereits geöffnet!", "USB device is already open!", "L'appareil USB est déjà ouvert!"}}};
const LocalMessage openFailure{
    openingTitle,
    {{"Kann USB-Gerät nicht öffnen!", "Cannot open USB device!", "Ne peut pas ouvrir l'appareil USB!"}}};
const LocalMessage resetFailure{
    {{"Fehler beim Zurücksetzen", "Error during reset", "Erreur pendant la mise à zéro "}},
    {{"Kann USB-Gerät nicht zurücksetzen!", "Cannot reset USB device!",
      "Ne peut pas mettre l'appareil USB à zéro!"}}};
const LocalMessage baudRateFailure{
    configurationTitle,
    {{"Kann Baud-Rate nicht setzen!", "Cannot set baud rate!", "Le taux en Baud ne peut pas être réglé!"}}};
const LocalMessage dataCharacteristicsFailure{
    configurationTitle,
    {{"Kann Data Characteristics nicht setzen!", "Cannot set Data Characteristics!",
      "Les caractéristiques des données ne peuvent pas être réglés!"}}};
const LocalMessage usbParametersFailure{
    configurationTitle,
    {{"Kann USB-Parameter nicht setzen!", "Cannot set USB parameters!",
      "Les paramètres USB ne peuvent pas être réglés!"}}};
const LocalMessage timeoutsFailure{
    configurationTitle,
    {{"Kann Timeouts nicht setzen!", "Cannot set timeouts!", "Timeout ne peut pas être réglé!"}}};
const LocalMessage latencyFailure{
    configurationTitle,
    {{"Kann Latency Timer nicht setzen!", "Can't set latency timer!",
      "Le temps de latence ne peut pas être réglé!"}}};
const LocalMessage closeFailure{
    {{"Fehler beim Schließen", "Close error", "Erreur de fermeture"}},
    {{"Kann das USB-Gerät nicht schließen!", "Cannot close the USB device!",
      "L'appareil USB ne peut être pas fermé!"}}};
const LocalMessage purgeFailure{
    {{"FTDI Purge", "FTDI Purge", "FTDI Purge"}},
    {{"FT Purge ist fehlgeschlagen!", "FT Purge has failed!", "Echec FT purge!"}}};

// The open failure as the operator reads it: "Cannot open USB device!" and,
// when the backend knows the cause, a line naming it and the remedy. The
// texts live until the next failed open, beyond the report that shows them.
const LocalMessage& OpenFailureMessage()
{
    // Owns the characters that message only points to, so both have to be static; a local string
    // would leave dangling pointers after the return.
    static std::array<std::string, LANGUAGE_COUNT> texts;
    static LocalMessage message{openingTitle, {}};
    // Asked for right after the failed FT_Open, because the backend remembers only its latest
    // attempt.
    const OpenFailure failure = CurrentDriverBackend().LastOpenFailure();
    for (int lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        const std::string advice = Open_Failure_Advice(failure, lang);
        texts[lang] = openFailure.message.In(lang);
        if (!advice.empty()) texts[lang] += "\n" + advice;
        // The pointer is taken after the advice is appended, since appending may move the string's
        // storage.
        message.message.text[lang] = texts[lang].c_str();
    }
    return message;
}

// A configuration step failed after the open succeeded: release the
// driver's handle too, so no handle stays open behind a closed link.
void AbandonOpen(const LocalMessage& message)
{
    // The observer is told while ftHandle is still set, so Link_Is_Open() is true during the
    // report. Link_Closed is not called, as this link was never announced as usable.
    Report_Link_Failure(message);
    FT_Close(ftHandle);
    ftHandle = nullptr;
}

}  // namespace

void Open_Device(int index)
{
    // A negative index means that nothing was selected, which is no failure to report.
    if (index < 0) return;
    if (ftHandle != nullptr) {
        Report_Link_Failure(alreadyOpen);
        return;
    }
    if (FT_Open(index, &ftHandle) != FT_OK) {
        Report_Link_Failure(OpenFailureMessage());
        // Callers judge the outcome by ftHandle alone, so it has to be null here whatever the
        // backend stored.
        ftHandle = nullptr;
        return;
    }
    // Each setting is sent only if the one before it succeeded, so one failure gives one message
    // and leaves no half-configured link.
    if (FT_ResetDevice(ftHandle) != FT_OK) return AbandonOpen(resetFailure);
    if (FT_SetBaudRate(ftHandle, BAUD_RATE) != FT_OK) return AbandonOpen(baudRateFailure);
    if (FT_SetDataCharacteristics(ftHandle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return AbandonOpen(dataCharacteristicsFailure);
    if (FT_SetUSBParameters(ftHandle, USB_TRANSFER_SIZE, USB_TRANSFER_SIZE) != FT_OK)
        return AbandonOpen(usbParametersFailure);
    if (FT_SetTimeouts(ftHandle, LINE_TIMEOUT_MS, LINE_TIMEOUT_MS) != FT_OK) return AbandonOpen(timeoutsFailure);
    if (FT_SetLatencyTimer(ftHandle, LATENCY_MS) != FT_OK) return AbandonOpen(latencyFailure);
}

void Close_Device(const LocalMessage* cause)
{
    // A repeated close ends here, so the handler and observer hear of each closed link once.
    if (ftHandle == nullptr) return;
    if (FT_Close(ftHandle) != FT_OK) {
        Report_Link_Failure(closeFailure);
        return;
    }
    // Cleared before the notification, so code called from Link_Closed sees a closed link, and a
    // nested Close_Device returns at once.
    ftHandle = nullptr;
    Link_Closed(cause);
}

void Purge_Device()
{
    // The mask is 1 | 2 = 3, both queues. A failed purge is reported but leaves the link open.
    if (FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX) != FT_OK) Report_Link_Failure(purgeFailure);
}
