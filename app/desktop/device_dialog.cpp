// The device-selection dialog and the connection: list the attached
// instruments, let the operator pick one, open it and greet it. While the
// dialog is open the list is read again about once a second, so that a bridge
// plugged in or pulled out shows up or goes away.
#include <cstring>
#include <string>
#include <vector>

#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/ft_driver.h"
#include "device/link.h"
#include "device/port.h"
#include "device/serial_diagnosis.h"
#include "monitor/monitor.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

inline constexpr int SELECT_REQUEST = 3;
inline constexpr int CANCEL_REQUEST = 4;
// Dialog passes between two readings of the device list (20 × 50 ms).
inline constexpr int REFRESH_PASSES = 20;

const LocalMessage listFailure{
    {{"Fehler beim Erstellen der Geräteliste", "Error creating the device list",
      "Erreur de création la liste d'appareil"}},
    {{"Kann USB- Geräteliste nicht erstellen!", "Cannot create USB device list!",
      "Ne peut pas créer la liste d'appareil USB!"}}};

// One reading of the driver's device list.
struct Listing {
    std::uint32_t count = 0;
    char descriptions[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
    std::vector<ListedDeviceInfo> devices;  // node and access of each, as the backend knows them

    bool Read()
    {
        char* pointers[FT_MAX_DEVICES + 1];
        for (int i = 0; i < FT_MAX_DEVICES; ++i) {
            descriptions[i][0] = '\0';
            pointers[i] = descriptions[i];
        }
        pointers[FT_MAX_DEVICES] = nullptr;
        count = 0;
        devices.clear();
        if (FT_ListDevices(pointers, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) {
            count = 0;
            return false;
        }
        if (count > FT_MAX_DEVICES) count = FT_MAX_DEVICES;
        for (std::uint32_t i = 0; i < count; ++i) {
            descriptions[i][FT_DESCRIPTION_SIZE - 1] = '\0';
            devices.push_back(CurrentDriverBackend().ListedDevice(static_cast<int>(i)));
        }
        return true;
    }

    bool operator==(const Listing& other) const
    {
        if (count != other.count) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (std::strcmp(descriptions[i], other.descriptions[i]) != 0 ||
                devices[i].path != other.devices[i].path || devices[i].accessible != other.devices[i].accessible)
                return false;
        }
        return true;
    }

    // Where device `index` of `before` stands in this listing: the same node,
    // else the same description; -1 when it is gone.
    int Find(const Listing& before, int index) const
    {
        if (index < 0 || static_cast<std::uint32_t>(index) >= before.count) return -1;
        const std::string& path = before.devices[static_cast<std::size_t>(index)].path;
        for (std::uint32_t i = 0; i < count; ++i) {
            const bool same = path.empty() ? std::strcmp(descriptions[i], before.descriptions[index]) == 0
                                           : devices[i].path == path;
            if (same) return static_cast<int>(i);
        }
        return -1;
    }

    // Fills the dialog's list; a device this user may not open says so.
    void Show(int current) const
    {
        ClearListCtrl(devicePanel, DEVICE_LIST);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string label = descriptions[i];
            if (!devices[i].accessible) {
                const char* suffix = noAccessSuffix.In(language);
                label += suffix != nullptr ? suffix : "";
            }
            InsertListItem(devicePanel, DEVICE_LIST, -1, label.c_str(), static_cast<int>(i));
        }
        if (current > 0 && static_cast<std::uint32_t>(current) < count) SetCtrlIndex(devicePanel, DEVICE_LIST, current);
    }
};

bool Answered()
{
    return deviceRequest == SELECT_REQUEST || deviceRequest == CANCEL_REQUEST;
}

}  // namespace

void Connect_Device()
{
    Close_Device();

    Listing shown;
    if (!shown.Read()) {
        ShowMessage(listFailure, language);
        return;
    }
    shown.Show(0);

    SetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, 1);
    DisplayPanel(devicePanel);
    Listing fresh;
    for (int passes = 1; !Answered(); ++passes) {
        ProcessSystemEvents();
        Sleep(LIST_PAUSE_MS);
        // A listing that fails now keeps the one shown; the next try may work.
        if (passes % REFRESH_PASSES != 0 || Answered() || !fresh.Read() || fresh == shown) continue;
        int current = -1;
        GetCtrlIndex(devicePanel, DEVICE_LIST, &current);
        fresh.Show(fresh.Find(shown, current));
        shown = fresh;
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
                    index >= 0 && index < static_cast<int>(shown.count) ? shown.descriptions[index] : "";
                Greet_Instrument(description);
            }
        }
    }

    HidePanel(devicePanel);
    SetCtrlAttribute(mainPanel, MAIN_CONNECT, ATTR_DIMMED, 0);
    deviceRequest = NO_REQUEST;
}
