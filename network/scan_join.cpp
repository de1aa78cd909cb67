#include <cstddef>
#include <cstring>
#include <vector>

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

// Columns of NETWORK_TABLE.
constexpr int COLUMN_FIELD_1 = 1;
constexpr int COLUMN_NAME = 2;
constexpr int COLUMN_FIELD_3 = 3;
constexpr int COLUMN_SIGNAL = 4;
constexpr int COLUMN_SECURITY = 5;
constexpr int COLUMN_VISIBILITY = 6;
constexpr int COLUMN_JOIN = 7;

constexpr int SCAN_ROW_HEIGHT = 26;
// The module needs a moment before a "PW" without password.
constexpr int EMPTY_PASSWORD_PAUSE_MS = 500;

const LocalText hiddenWord{{"hidden", "hidden", "caché"}};
const LocalText visibleWord{{"visible", "visible", "visible"}};
const LocalText passwordTitle{{"Passwort", "Password", "Mot de passe"}};
const LocalText passwordMessage{
    {"Bitte das WLAN- Passwort eingeben.", "Please enter the WLAN password.", "Merci d'entrer le mot de passe."}};

// Clears memory that held a password so that it does not outlive the join;
// the volatile writes cannot be dropped as dead stores.
void Wipe(void* memory, std::size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
    while (size-- > 0) *p++ = 0;
}

// The networks of the last scan, row k of the table showing entry k - 1:
// the join takes the name and the security from here, as the scan reported
// them, not from what a table cell shows.
std::vector<wire::ScanNetwork>& LastScan()
{
    static std::vector<wire::ScanNetwork> networks;
    return networks;
}

void SetTextCell(int column, int row, const char* text)
{
    const Point cell = MakePoint(column, row);
    SetTableCellAttribute(networkPanel, NETWORK_TABLE, cell, ATTR_CTRL_VAL, text);
    SetTableCellAttribute(networkPanel, NETWORK_TABLE, cell, ATTR_CELL_MODE, VAL_INDICATOR);
}

// A picture that could not be loaded (handle 0) leaves its cell empty.
void SetPictureCell(int column, int row, int bitmap)
{
    if (bitmap == 0) return;
    SetTableCellAttribute(networkPanel, NETWORK_TABLE, MakePoint(column, row), ATTR_CTRL_VAL, bitmap);
}

// Appends the row of a new record and returns its number.
int AppendScanRow()
{
    InsertTableRows(networkPanel, NETWORK_TABLE, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    int rows = 0;
    GetNumTableRows(networkPanel, NETWORK_TABLE, &rows);
    SetTableRowAttribute(networkPanel, NETWORK_TABLE, rows, ATTR_ROW_HEIGHT, SCAN_ROW_HEIGHT);
    SetPictureCell(COLUMN_JOIN, rows, connectBitmap);
    return rows;
}

void ShowVisibility(int row, const char* text)
{
    const char* shown = text;
    const char* hidden = hiddenWord.In(language);
    if (std::strstr(shown, "hidden") != nullptr && hidden != nullptr) shown = hidden;
    const char* visible = visibleWord.In(language);
    if (std::strstr(shown, "visible") != nullptr && visible != nullptr) shown = visible;
    SetTextCell(COLUMN_VISIBILITY, row, shown);
}

void ShowNetwork(int row, const wire::ScanNetwork& network)
{
    SetTextCell(COLUMN_FIELD_1, row, network.field1.c_str());
    if (network.fields < 2) return;
    SetTextCell(COLUMN_NAME, row, network.name.c_str());
    if (network.fields < 3) return;
    SetTextCell(COLUMN_FIELD_3, row, network.field3.c_str());
    if (network.fields < 4) return;
    SetPictureCell(COLUMN_SIGNAL, row, signalBitmaps[wire::SignalClass(network.signal)]);
    if (network.fields < 5) return;
    const bool secured = network.secured();
    SetTableCellAttribute(networkPanel, NETWORK_TABLE, MakePoint(COLUMN_SECURITY, row), ATTR_TEXT_BGCOLOR,
                          secured ? SECURED_NETWORK_COLOUR : OPEN_NETWORK_COLOUR);
    SetPictureCell(COLUMN_SECURITY, row, secured ? closeBitmap : openBitmap);
    if (network.fields < 6) return;
    ShowVisibility(row, network.visibility.c_str());
}

void ShowRefusal(BuildResult why)
{
    if (const LocalMessage* message = RefusalMessage(why)) ShowMessage(*message, language);
}

void ShowTableAgain()
{
    SetCtrlAttribute(networkPanel, NETWORK_TABLE, ATTR_VISIBLE, 1);
    ProcessSystemEvents();
}

}  // namespace

void Scan_Networks()
{
    DeleteTableRows(networkPanel, NETWORK_TABLE, 1, VAL_TO_END);
    ProcessSystemEvents();
    if (!Exchange(cmd::SCAN)) return;

    LastScan() = wire::ParseScanList(replyBuffer);
    for (const wire::ScanNetwork& network : LastScan()) ShowNetwork(AppendScanRow(), network);
}

void Join_Selected_Network(bool* scanDone)
{
    int rows = 0;
    GetNumTableRows(networkPanel, NETWORK_TABLE, &rows);
    if (rows < 1) return;
    Point active{};
    GetActiveTableCell(networkPanel, NETWORK_TABLE, &active);
    if (active.x != COLUMN_JOIN || active.y < 1 || active.y > rows) return;
    const int row = active.y;

    // Back to the first cell, so that one click joins once.
    SetActiveTableCell(networkPanel, NETWORK_TABLE, MakePoint(1, 1));
    SetCtrlAttribute(networkPanel, NETWORK_TABLE, ATTR_VISIBLE, 0);
    ProcessSystemEvents();

    if (static_cast<std::size_t>(row) > LastScan().size()) return;
    const wire::ScanNetwork network = LastScan()[static_cast<std::size_t>(row) - 1];
    Command command;
    BuildResult built = MakeCommand(command, cmd::WID, network.name.c_str());
    if (built != BuildResult::Ok) {
        ShowRefusal(built);
        ShowTableAgain();
        return;
    }
    if (!Exchange(cmd::WID, command)) {
        ShowTableAgain();
        return;
    }

    char password[WLAN_PASSWORD_MAX_LENGTH + 1] = {};
    if (network.secured()) {
        const char* title = passwordTitle.In(language);
        const char* message = passwordMessage.In(language);
        const bool accepted = title != nullptr && message != nullptr &&
                              PromptPopup(title, message, password, WLAN_PASSWORD_MAX_LENGTH) == VAL_PROMPT_OK;
        if (!accepted) {
            // The operator cancelled: the module keeps the name, nothing is joined.
            Wipe(password, sizeof password);
            ShowTableAgain();
            return;
        }
    }

    bool linkOpen = false;
    if (password[0] != '\0') {
        built = MakeCommand(command, cmd::PW, password);
        if (built == BuildResult::Ok) linkOpen = Exchange(cmd::PW, command);
    } else {
        Sleep(EMPTY_PASSWORD_PAUSE_MS);
        built = MakeCommand(command, cmd::PW_EMPTY);
        if (built == BuildResult::Ok) linkOpen = Exchange(cmd::PW_EMPTY, command);
    }
    // The password also passed through the command text and the reply's echo.
    Wipe(password, sizeof password);
    Wipe(command.text, sizeof command.text);
    Wipe(replyBuffer, sizeof replyBuffer);
    if (built != BuildResult::Ok) {
        ShowRefusal(built);
        ShowTableAgain();
        return;
    }
    if (!linkOpen) {
        ShowTableAgain();
        return;
    }

    Exchange(cmd::CON);
    *scanDone = true;  // the details read after the state change needs no new scan
    ShowTableAgain();
}
