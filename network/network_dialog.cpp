#include <cstdio>
#include <cstring>

#include "base/shared.h"
#include "device/commands.h"
#include "device/link.h"
#include "device/wire.h"
#include "network/network.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

// Request codes: the identifiers of the buttons that post them.
constexpr int REQUEST_UPDATE = NETWORK_UPDATE;
constexpr int REQUEST_CLOSE = NETWORK_CLOSE;
constexpr int REQUEST_STATIC_IP = NETWORK_STATIC_IP;
constexpr int REQUEST_OPEN_WEB = NETWORK_OPEN_WEB;
constexpr int REQUEST_SAVE_NTP = NETWORK_SAVE_NTP;
constexpr int REQUEST_CHANGE_PIN = NETWORK_CHANGE_PIN;

// The dialog's pass ends with the main loop's pause.
constexpr int PASS_PAUSE_MS = 25;

// The panel whose NETWORK button opened the dialog.
int ownerPanel = 0;

// The status line reads "C.......D..." while the module is connected.
constexpr std::size_t STATUS_CONNECTED_INDEX = 8;

struct DialogState {
    bool detailsRead = false;    // the details have been read since the last change
    bool wlanConnected = false;  // what the WLAN LED and the static IP button show
    bool wlanShown = false;      // they have been set in this dialog
    bool scanDone = false;       // the wireless scan has run
};

const int localAddressFields[4] = {NETWORK_LOCAL_IP_1, NETWORK_LOCAL_IP_2, NETWORK_LOCAL_IP_3,
                                   NETWORK_LOCAL_IP_4};
const int ntpFields[3] = {NETWORK_NTP_1, NETWORK_NTP_2, NETWORK_NTP_3};
const CommandSpec* const ntpCommands[3] = {&cmd::WNTP1, &cmd::WNTP2, &cmd::WNTP3};

void Dim(int panel, int control, bool dimmed)
{
    SetCtrlAttribute(panel, control, ATTR_DIMMED, dimmed ? 1 : 0);
}

void SetLed(int control, bool on)
{
    SetCtrlAttribute(networkPanel, control, ATTR_CTRL_VAL, on ? 1 : 0);
}

// Runs a command without argument and shows its (cut) payload in a control.
bool ReadText(const CommandSpec& entry, int control)
{
    if (!Exchange(entry)) return false;
    SetCtrlVal(networkPanel, control, replyBuffer);
    return true;
}

// Runs an address command and shows its four parts in four fields.
bool ReadAddress(const CommandSpec& entry, int firstField)
{
    if (!Exchange(entry)) return false;
    const wire::DottedAddress address = wire::ParseDottedAddress(replyBuffer);
    for (int i = 0; i < 4; ++i) SetCtrlVal(networkPanel, firstField + i, address.parts[i]);
    return true;
}

// The scan with the controls that must not be used meanwhile dimmed.
// False when the link failed.
bool ScanWithControlsDimmed(DialogState& state)
{
    Dim(networkPanel, NETWORK_UPDATE, true);
    Dim(networkPanel, NETWORK_CLOSE, true);
    Dim(networkPanel, NETWORK_TABLE, true);
    ProcessSystemEvents();
    Scan_Networks();
    const bool linkOpen = Link_Is_Open();
    if (linkOpen) {
        int rows = 0;
        GetNumTableRows(networkPanel, NETWORK_TABLE, &rows);
        if (rows >= 1) SetActiveTableCell(networkPanel, NETWORK_TABLE, MakePoint(1, 1));
        state.scanDone = true;
    }
    Dim(networkPanel, NETWORK_UPDATE, false);
    Dim(networkPanel, NETWORK_CLOSE, false);
    Dim(networkPanel, NETWORK_TABLE, false);
    if (linkOpen) ProcessSystemEvents();
    return linkOpen;
}

// Every detail the dialog shows; false when the link failed on the way.
bool ReadDetails(DialogState& state)
{
    state.detailsRead = true;
    if (!ReadText(cmd::RID, NETWORK_SSID)) return false;
    if (!ReadText(cmd::HST, NETWORK_HOSTNAME)) return false;
    if (!ReadAddress(cmd::LIP, NETWORK_LOCAL_IP_1)) return false;
    if (!ReadAddress(cmd::GIP, NETWORK_GATEWAY_1)) return false;
    if (!ReadAddress(cmd::SUB, NETWORK_SUBNET_1)) return false;
    if (!ReadAddress(cmd::DNS, NETWORK_DNS_1)) return false;
    if (!ReadText(cmd::MAC, NETWORK_MAC)) return false;
    if (!ReadText(cmd::RNTP1, NETWORK_NTP_1)) return false;
    if (!ReadText(cmd::RNTP2, NETWORK_NTP_2)) return false;
    if (!ReadText(cmd::RNTP3, NETWORK_NTP_3)) return false;
    if (!ReadText(cmd::RPIN, NETWORK_PIN)) return false;
    if (state.scanDone) return true;
    return ScanWithControlsDimmed(state);
}

// A request whose argument was refused ends without sending anything; the
// slot is cleared first so that a request posted while the message is shown
// survives.
void RefuseRequest(BuildResult why)
{
    networkRequest = NETWORK_NO_REQUEST;
    if (const LocalMessage* message = RefusalMessage(why)) ShowMessage(*message, language);
}

// Every request that changed the instrument's settings reads them back.
void SettingsSent(DialogState& state)
{
    state.detailsRead = false;
    networkRequest = NETWORK_NO_REQUEST;
    state.scanDone = true;
}

// Builds all three commands before sending any, so that a refused name
// leaves the instrument's names as they were.
bool SaveNtpNames(DialogState& state)
{
    Command commands[3];
    for (int i = 0; i < 3; ++i) {
        GetCtrlVal(networkPanel, ntpFields[i], replyBuffer, sizeof replyBuffer);
        const char* name = replyBuffer[0] != '\0' ? replyBuffer : "NO NAME";
        const BuildResult built = MakeCommand(commands[i], *ntpCommands[i], name);
        if (built != BuildResult::Ok) {
            RefuseRequest(built);
            return true;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!Exchange(*ntpCommands[i], commands[i])) return false;
    }
    SettingsSent(state);
    return true;
}

bool ChangePin(DialogState& state)
{
    char defaultPin[WEB_PIN_MAX_LENGTH + 1] = {};
    GetCtrlVal(networkPanel, NETWORK_PIN, replyBuffer, sizeof replyBuffer);
    const char* pin = replyBuffer;
    if (pin[0] == '\0') {
        Default_Web_Pin(defaultPin, sizeof defaultPin);
        pin = defaultPin;
    }
    Command command;
    const BuildResult built = MakeCommand(command, cmd::WPIN, pin);
    if (built != BuildResult::Ok) {
        RefuseRequest(built);
        return true;
    }
    if (!Exchange(cmd::WPIN, command)) return false;
    SettingsSent(state);
    return true;
}

// Opens the instrument's pages at the local address in the fields. An
// address needs a first octet of 1..255 and further octets of 0..255.
void OpenWebPages()
{
    int octets[4] = {};
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        if (GetCtrlVal(networkPanel, localAddressFields[i], &octets[i]) < 0) valid = false;
        const int lowest = i == 0 ? 1 : 0;
        if (octets[i] < lowest || octets[i] > 255) valid = false;
    }
    if (valid) {
        char url[32];
        std::snprintf(url, sizeof url, "http://%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
        OpenUrl(url);  // a browser that does not open is not reported
    }
    networkRequest = NETWORK_NO_REQUEST;
}

bool SendStaticIp(DialogState& state)
{
    // A field that shows "---" or a number out of its range holds nothing
    // the operator chose: nothing is sent until every field holds a value.
    static const LocalMessage NO_ADDRESS{
        {{"Statische IP", "Static IP", "IP statique"}},
        {{"Jedes Adressfeld braucht eine Zahl von 0 bis 255.",
          "Every address field needs a number from 0 to 255.",
          "Chaque champ d'adresse doit contenir un nombre de 0 à 255."}}};
    int octets[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (GetCtrlVal(networkPanel, NETWORK_LOCAL_IP_1 + i, &octets[i]) < 0) {
            networkRequest = NETWORK_NO_REQUEST;
            ShowMessage(NO_ADDRESS, language);
            return true;
        }
    }
    Command command;
    const BuildResult built = MakeFixCommand(command, octets);
    if (built != BuildResult::Ok) {
        RefuseRequest(built);
        return true;
    }
    if (!Exchange(cmd::FIX, command)) return false;
    SettingsSent(state);
    return true;
}

// At most one request acts in a pass. False when the link failed.
bool ServeRequest(DialogState& state)
{
    switch (networkRequest) {
    case REQUEST_UPDATE:
        state.detailsRead = false;
        networkRequest = NETWORK_NO_REQUEST;
        state.scanDone = false;
        return true;
    case REQUEST_SAVE_NTP: return SaveNtpNames(state);
    case REQUEST_CHANGE_PIN: return ChangePin(state);
    case REQUEST_OPEN_WEB: OpenWebPages(); return true;
    case REQUEST_STATIC_IP: return SendStaticIp(state);
    default: return true;  // the close request is the loop's
    }
}

// One pass of the dialog. Once a transaction has closed the link the pass
// ends at once: nothing more is sent or shown.
void Network_Pass(DialogState& state)
{
    if (!Exchange(cmd::NS)) return;
    SetCtrlVal(networkPanel, NETWORK_WLAN_STATUS, replyBuffer);
    const bool connected = std::strlen(replyBuffer) > STATUS_CONNECTED_INDEX && replyBuffer[0] == 'C' &&
                           replyBuffer[STATUS_CONNECTED_INDEX] == 'D';
    // The first status of a dialog sets the LED and the button too, so they
    // never show what an earlier dialog left.
    if (connected != state.wlanConnected || !state.wlanShown) {
        SetLed(NETWORK_WLAN_LED, connected);
        Dim(networkPanel, NETWORK_STATIC_IP, !connected);
        state.detailsRead = false;
        state.wlanConnected = connected;
        state.wlanShown = true;
    }

    if (!Exchange(cmd::WEB)) return;
    const bool online = replyBuffer[0] == '1';
    SetCtrlVal(networkPanel, NETWORK_WEB_STATUS, online ? "ONLINE" : "OFFLINE");
    SetLed(NETWORK_WEB_LED, online);

    ProcessSystemEvents();
    if (!state.detailsRead && !ReadDetails(state)) return;
    if (!ServeRequest(state)) return;
    Join_Selected_Network(&state.scanDone);
    if (!Link_Is_Open()) return;

    ProcessSystemEvents();
    Sleep(PASS_PAUSE_MS);
}

}  // namespace

void Default_Web_Pin(char* pin, int size)
{
    const int read = RegReadString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, pin, size, nullptr);
    if (read == 0 && pin[0] != '\0') return;
    // Only a missing or empty value is replaced; one that cannot be used
    // (too long, not a string) stays in the store for the operator to mend.
    if (read == 0 || read == REG_VALUE_MISSING)
        RegWriteString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, DEFAULT_WEB_PIN);
    std::snprintf(pin, static_cast<std::size_t>(size), "%s", DEFAULT_WEB_PIN);
}

int Network(int panel, int, int event, void*, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    ownerPanel = panel;

    Dim(ownerPanel, MAIN_CONNECT, true);
    Dim(ownerPanel, MAIN_CLOSE, true);
    Dim(ownerPanel, MAIN_NETWORK, true);
    DisplayPanel(networkPanel);
    networkRequest = NETWORK_NO_REQUEST;

    DialogState state;
    // A link failure posts the close request; without an instrument there is
    // nothing to show, so the dialog does not run then either.
    while (networkRequest != REQUEST_CLOSE && Link_Is_Open()) Network_Pass(state);

    HidePanel(networkPanel);
    networkRequest = NETWORK_NO_REQUEST;
    Dim(ownerPanel, MAIN_CONNECT, false);
    if (Link_Is_Open()) {
        Dim(ownerPanel, MAIN_CLOSE, false);
        Dim(ownerPanel, MAIN_NETWORK, false);
    }
    return 0;
}
