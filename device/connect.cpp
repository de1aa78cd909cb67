/*
 * Runs device selection as a blocking dialog on the calling thread. Connect_Device gives up the
 * current link, lists the devices and pumps UI events until deviceRequest holds a select or cancel
 * answer. A selection goes to Open_Device, whose success is read from ftHandle because it returns
 * nothing. Greet_Instrument then shows the identity and sends the clock, one setting per command.
 */
#include "device/connect.h"

#include "app/state.h"
#include "device/commands.h"
#include "device/ft_driver.h"
#include "device/port.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

inline constexpr int SELECT_REQUEST = 3;
inline constexpr int CANCEL_REQUEST = 4;

const LocalMessage listFailure{
    {{"Fehler beim Erstellen der Geräteliste", "Error creating the device list",
      "Erreur de création la liste d'appareil"}},
    {{"Kann USB- Geräteliste nicht erstellen!", "Cannot create USB device list!",
      "Ne peut pas créer la liste d'appareil USB!"}}};

std::tm SystemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::function<std::tm()>& LocalTimeSource()
{
    static std::function<std::tm()> source = SystemLocalTime;
    return source;
}

// Sends one command without payload; false once the link has closed.
bool SendSetting(const CommandSpec& entry, int value)
{
    Command command;
    // A value that MakeCommand rejects is skipped without traffic; the result then tells only
    // whether the link is open, so the remaining clock settings still go out.
    if (MakeCommand(command, entry, value) != BuildResult::Ok) return ftHandle != nullptr;
    return Exchange(entry, command);
}

// The connected look, the identity and the instrument's clock. Stops as soon
// as a transaction has closed the link.
void Greet_Instrument()
{
    SetCtrlVal(mainPanel, MAIN_CONNECTED_LED, 1);
    for (int button : {MAIN_NETWORK, MAIN_CLOSE, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG})
        SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
    // Stale bytes have to go before the first exchange, or they could be taken for the reply to
    // ID.
    Purge_Device();

    if (!Exchange(cmd::ID)) return;
    SetCtrlVal(mainPanel, MAIN_DEVICE_ID, replyBuffer);

    const std::tm now = LocalTimeSource()();
    // All fields come from one snapshot, so they belong to the same second. tm_year counts from
    // 1900, so 100 is sent as 2000; tm_mon goes out 0-based, January as 0.
    const struct {
        const CommandSpec& entry;
        int value;
    } clock[] = {
        {cmd::TSS, now.tm_sec}, {cmd::TSM, now.tm_min}, {cmd::TSH, now.tm_hour}, {cmd::TSD, now.tm_mday},
        {cmd::TSO, now.tm_mon}, {cmd::TSY, now.tm_year + 1900}, {cmd::TSW, now.tm_wday},
    };
    for (const auto& setting : clock) {
        if (!SendSetting(setting.entry, setting.value)) return;
    }
}

}  // namespace

void SetLocalTimeSource(std::function<std::tm()> source)
{
    // An empty source restores the system clock; calling an empty std::function would throw.
    LocalTimeSource() = source ? std::move(source) : std::function<std::tm()>(SystemLocalTime);
}

void Connect_Device()
{
    Close_Device();

    static char descriptionBuffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE];
    char* descriptions[FT_MAX_DEVICES + 1];
    for (int i = 0; i < FT_MAX_DEVICES; ++i) {
        descriptionBuffers[i][0] = '\0';
        descriptions[i] = descriptionBuffers[i];
    }
    descriptions[FT_MAX_DEVICES] = nullptr;
    std::uint32_t count = 0;
    if (FT_ListDevices(descriptions, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) {
        ShowMessage(listFailure, language);
        return;
    }
    if (count > FT_MAX_DEVICES) count = FT_MAX_DEVICES;

    ClearListCtrl(devicePanel, DEVICE_LIST);
    for (std::uint32_t i = 0; i < count; ++i) {
        descriptionBuffers[i][FT_DESCRIPTION_SIZE - 1] = '\0';
        // Appending in driver order keeps list position and driver index equal, so the selected
        // position can go straight to Open_Device.
        InsertListItem(devicePanel, DEVICE_LIST, -1, descriptionBuffers[i], static_cast<int>(i));
    }

    SetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, 1);
    DisplayPanel(devicePanel);
    while (deviceRequest != SELECT_REQUEST && deviceRequest != CANCEL_REQUEST) {
        ProcessSystemEvents();
        Sleep(static_cast<int>(listPauseMs));
    }

    if (deviceRequest == SELECT_REQUEST) {
        int items = 0;
        GetNumListItems(devicePanel, DEVICE_LIST, &items);
        if (items > 0) {
            // If no index is stored, -1 remains and Open_Device returns without a message.
            int index = -1;
            GetCtrlIndex(devicePanel, DEVICE_LIST, &index);
            Open_Device(index);
            if (ftHandle != nullptr) Greet_Instrument();
        }
    }

    HidePanel(devicePanel);
    SetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, 0);
    // A leftover answer would end the wait loop of the next call at once.
    deviceRequest = NO_REQUEST;
}
