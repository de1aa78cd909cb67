// The device-selection dialog and the connection: list the attached
// instruments, let the operator pick one, open it and greet it.
#include <string>

#include "app/shell.h"
#include "app/state.h"
#include "base/shared.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "monitor/monitor.h"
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

}  // namespace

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
        InsertListItem(devicePanel, DEVICE_LIST, -1, descriptionBuffers[i], static_cast<int>(i));
    }

    SetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, 1);
    DisplayPanel(devicePanel);
    while (deviceRequest != SELECT_REQUEST && deviceRequest != CANCEL_REQUEST) {
        ProcessSystemEvents();
        Sleep(LIST_PAUSE_MS);
    }

    if (deviceRequest == SELECT_REQUEST) {
        int items = 0;
        GetNumListItems(devicePanel, DEVICE_LIST, &items);
        if (items > 0) {
            int index = -1;
            GetCtrlIndex(devicePanel, DEVICE_LIST, &index);
            Open_Device(index);
            if (Link_Is_Open()) {
                const std::string description =
                    index >= 0 && index < static_cast<int>(count) ? descriptionBuffers[index] : "";
                Greet_Instrument(description);
            }
        }
    }

    HidePanel(devicePanel);
    SetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, 0);
    deviceRequest = NO_REQUEST;
}
