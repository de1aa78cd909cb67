#include "device/port.h"

#include "app/state.h"
#include "device/ft_driver.h"
#include "ui/ids.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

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

// The buttons that need an open instrument.
const int instrumentButtons[] = {MAIN_NETWORK, MAIN_CLOSE, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG};

// A configuration step failed after the open succeeded: release the
// driver's handle too, so no handle stays open behind a closed link.
void AbandonOpen(const LocalMessage& message)
{
    ShowMessage(message, language);
    FT_Close(ftHandle);
    ftHandle = nullptr;
}

}  // namespace

void Open_Device(int index)
{
    if (index < 0) return;
    if (ftHandle != nullptr) {
        ShowMessage(alreadyOpen, language);
        return;
    }
    if (FT_Open(index, &ftHandle) != FT_OK) {
        ShowMessage(openFailure, language);
        ftHandle = nullptr;
        return;
    }
    if (FT_ResetDevice(ftHandle) != FT_OK) return AbandonOpen(resetFailure);
    if (FT_SetBaudRate(ftHandle, BAUD_RATE) != FT_OK) return AbandonOpen(baudRateFailure);
    if (FT_SetDataCharacteristics(ftHandle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return AbandonOpen(dataCharacteristicsFailure);
    if (FT_SetUSBParameters(ftHandle, USB_TRANSFER_SIZE, USB_TRANSFER_SIZE) != FT_OK)
        return AbandonOpen(usbParametersFailure);
    if (FT_SetTimeouts(ftHandle, LINE_TIMEOUT_MS, LINE_TIMEOUT_MS) != FT_OK) return AbandonOpen(timeoutsFailure);
    if (FT_SetLatencyTimer(ftHandle, LATENCY_MS) != FT_OK) return AbandonOpen(latencyFailure);
}

void Close_Device()
{
    if (ftHandle == nullptr) return;
    if (FT_Close(ftHandle) != FT_OK) {
        ShowMessage(closeFailure, language);
        return;
    }
    SetCtrlVal(mainPanel, MAIN_CONNECTED_LED, 0);
    for (int button : instrumentButtons) SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 1);
    SetCtrlVal(mainPanel, MAIN_DEVICE_ID, "");
    SetCtrlVal(mainPanel, MAIN_USB_VOLTAGE, "");
    SetCtrlVal(mainPanel, MAIN_TEMPERATURE, "");
    SetCtrlVal(mainPanel, MAIN_HUMIDITY, "");
    SetCtrlVal(mainPanel, MAIN_FIELD_R, zeroReading);
    SetCtrlVal(mainPanel, MAIN_FIELD_R_STATE, 0);
    SetCtrlVal(mainPanel, MAIN_FIELD_B, zeroReading);
    SetCtrlVal(mainPanel, MAIN_FIELD_B_STATE, 0);
    SetCtrlVal(mainPanel, MAIN_DISCHARGE, zeroReading);
    SetCtrlVal(mainPanel, MAIN_DISCHARGE_STATE, 0);
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, "");
    SetCtrlVal(mainPanel, MAIN_DATE_TIME, "");
    SetCtrlVal(mainPanel, MAIN_TIME_ZONE, 0);
    SetCtrlVal(mainPanel, MAIN_SUMMER_TIME, 0);
    DeleteTableRows(mainPanel, MAIN_EVENT_TABLE, 1, VAL_TO_END);
    networkRequest = 3;
    refreshSettings = true;
    ftHandle = nullptr;
}

void Purge_Device()
{
    if (FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX) != FT_OK) ShowMessage(purgeFailure, language);
}
