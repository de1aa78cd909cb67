#include <cstddef>
#include <cstring>

#include "app/state.h"
#include "device/commands.h"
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
// Characters kept of one scan field; the rest of an overlong field is dropped.
constexpr std::size_t SCAN_FIELD_MAX = 63;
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

bool ContainsOpen(const char* text)
{
    static const char word[] = "open";
    for (const char* start = text; *start != '\0'; ++start) {
        std::size_t i = 0;
        while (word[i] != '\0') {
            char c = start[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) break;
            ++i;
        }
        if (word[i] == '\0') return true;
    }
    return false;
}

// The picture of a signal level in dBm. Only the integer part counts (the
// fraction of "-70.9" is dropped toward zero); a field without a number shows
// the weakest.
int SignalBitmap(const char* text)
{
    int level = 0;
    if (!ParseInstrumentInt(text, &level)) return wifi4Bitmap;
    if (level >= -70) return wifi1Bitmap;
    if (level >= -77) return wifi2Bitmap;
    if (level >= -90) return wifi3Bitmap;
    return wifi4Bitmap;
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

// Puts one complete field of a record into its row; `row` is 0 while the
// record has no row (its first field has not ended).
void HandleField(int field, int* row, const char* text)
{
    if (field == 1) {
        *row = AppendScanRow();
        SetTextCell(COLUMN_FIELD_1, *row, text);
        return;
    }
    if (*row == 0) return;
    switch (field) {
    case 2: SetTextCell(COLUMN_NAME, *row, text); break;
    case 3: SetTextCell(COLUMN_FIELD_3, *row, text); break;
    case 4: SetPictureCell(COLUMN_SIGNAL, *row, SignalBitmap(text)); break;
    case 5: {
        const bool open = ContainsOpen(text);
        SetTableCellAttribute(networkPanel, NETWORK_TABLE, MakePoint(COLUMN_SECURITY, *row), ATTR_TEXT_BGCOLOR,
                              open ? OPEN_NETWORK_COLOUR : SECURED_NETWORK_COLOUR);
        SetPictureCell(COLUMN_SECURITY, *row, open ? openBitmap : closeBitmap);
        break;
    }
    case 6: ShowVisibility(*row, text); break;
    default: break;  // fields from the seventh on carry nothing we show
    }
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

    // One pass over the reply; each field goes into the table as it ends.
    char field[SCAN_FIELD_MAX + 1] = {};
    std::size_t length = 0;
    int fieldNumber = 1;
    int row = 0;
    for (const char* p = replyBuffer; *p != '\0'; ++p) {
        if (*p == '\n') {
            fieldNumber = 1;
            row = 0;
        } else if (*p == '|' || *p == '\r') {
            field[length] = '\0';
            HandleField(fieldNumber, &row, field);
            length = 0;
            if (fieldNumber < 7) ++fieldNumber;  // all later fields are ignored alike
        } else if (length < SCAN_FIELD_MAX) {
            field[length++] = *p;
        }
    }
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

    char name[WLAN_NAME_MAX_LENGTH + 1] = {};
    GetTableCellVal(networkPanel, NETWORK_TABLE, MakePoint(COLUMN_NAME, row), name, sizeof name);
    Command command;
    BuildResult built = MakeCommand(command, cmd::WID, name);
    if (built != BuildResult::Ok) {
        ShowRefusedArgument(built);
        ShowTableAgain();
        return;
    }
    if (!Exchange(cmd::WID, command)) {
        ShowTableAgain();
        return;
    }

    char password[WLAN_PASSWORD_MAX_LENGTH + 1] = {};
    int background = 0;
    GetTableCellAttribute(networkPanel, NETWORK_TABLE, MakePoint(COLUMN_SECURITY, row), ATTR_TEXT_BGCOLOR,
                          &background);
    if (background == SECURED_NETWORK_COLOUR) {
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
        ShowRefusedArgument(built);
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
