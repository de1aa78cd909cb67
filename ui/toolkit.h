// The toolkit layer: panels, controls, menus, popups and the event pass.
//
// This is the only way the program talks to the window system. It is written
// over Qt Widgets, but nothing in this header names a Qt type, so the rest of
// the program never includes a Qt widget header.
//
// Model
// -----
// * A panel is a window loaded from the panel resource file ("Quorel.uir", a
//   binary Qt resource holding one Qt Designer form per panel). LoadPanel
//   returns a positive integer handle, or a negative value on failure.
// * A control is addressed by its panel handle and its integer identifier
//   (the `ctrlId` property in the form). Menu items are addressed by the menu
//   bar handle and their integer identifier (the `menuId` property).
// * Callbacks are referred to by name in the forms (the `callback` property);
//   the program registers the functions under those names before loading.
// * Every function returns 0 on success and a negative UiError on failure
//   unless stated otherwise. Bad handles or identifiers never crash.
// * Text crosses this boundary as NUL-terminated UTF-8. Text coming in that
//   is no valid UTF-8 (instrument text in Latin-1) is shown as Windows-1252.
//   A string control, text message or table cell reads back the very bytes
//   the program wrote as long as the operator has not changed them; after
//   that, the UTF-8 of what it shows. Every function that copies text out
//   takes the size of the destination buffer and never writes more than
//   size bytes (the terminating NUL included); text that does not fit is cut
//   at a character boundary.
//
// Form conventions (ui/forms/*.ui)
// --------------------------------
// * Resource `panels/<id>.ui` inside Quorel.uir holds panel resource <id>.
//   The main panel is a QMainWindow (it owns the menu bar); the dialogs are
//   plain QWidget windows.
// * The top-level widget may carry a string property `callback`: the name
//   of its panel callback. Each control carries `ctrlId` (int), optionally
//   `callback` (string), and its objectName is its control name.
// * Control kinds by widget class:
//     QPushButton      command button; its text is its label
//     QLineEdit        string control
//     QSpinBox         integer numeric (editable) or integer indicator
//                      (readOnly); keyboardTracking is switched off
//     QDoubleSpinBox   double numeric indicator (readOnly)
//     QCheckBox        binary switch; its text is its label
//     QuorelLed        LED (custom widget class created by the loader)
//     QLabel           text message (its text is its value)
//     QListWidget      list box
//     QTableWidget     table; string property `pictureColumns`, e.g. "4,5,7",
//                      lists the 1-based columns that hold picture cells
//   The label of any other control is the QLabel whose buddy it is.
// * Menus: QMenu objects and QAction objects carry `menuId` (int); the menu
//   bar carries `callback` naming the menu callback.
//
// Events
// ------
// A commit is delivered to a control's callback when the operator: clicks a
// command button; changes an integer numeric (arrow or Enter/leaving after
// typing); toggles a binary switch; presses Enter in, or leaves, a string
// control after changing its text; double-clicks or presses Enter on a list
// item. A single click on a list item only makes it the current item.
// An assistive tool's actions (toggle, set value, set text) commit as the
// mouse and keyboard do. A gesture is judged against the control as it
// stands at delivery: a dimmed (disabled) or hidden control delivers
// nothing, also for a gesture made just before it was dimmed or hidden. A
// callback that runs a dialog of its own (a nested ProcessSystemEvents, a
// popup) ends the delivery of the pass it was called from: gestures made
// before the dialog opened are dropped, never delivered after it ended.
// Values written by the program never produce a commit. The close box of a panel delivers EVENT_CLOSE to the panel
// callback and the window stays open; EVENT_GOT_FOCUS / EVENT_LOST_FOCUS
// follow the panel window's activation. Events are queued when the operator
// acts and delivered by the next event pass, so callbacks run only inside
// ProcessSystemEvents or inside a modal popup, never inside another toolkit
// call.
//
// Texts are literal: an '&' in a label, caption or menu text is shown as an
// '&' (it is not a keyboard mnemonic marker) and reads back as written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// ---- events and callbacks -------------------------------------------------

enum UiEvent {
    EVENT_COMMIT = 1,
    EVENT_GOT_FOCUS = 8,
    EVENT_LOST_FOCUS = 9,
    EVENT_CLOSE = 11,
};

using PanelCallbackPtr = int (*)(int panel, int event, void* callbackData, int eventData1, int eventData2);
using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);
using MenuCallbackPtr = void (*)(int menuBar, int menuItem, void* callbackData, int panel);

// Registers a callback under the name that the forms use. Must happen before
// LoadPanel; a name that a form uses but nobody registered is ignored.
void RegisterPanelCallback(const char* name, PanelCallbackPtr callback);
void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback);
void RegisterMenuCallback(const char* name, MenuCallbackPtr callback);

// ---- results, attributes and values ---------------------------------------

enum UiError {
    UIE_NO_ERROR = 0,
    UIE_NOT_INITIALIZED = -1,
    UIE_FILE_NOT_FOUND = -2,     // resource file missing or unreadable
    UIE_RESOURCE_NOT_FOUND = -3, // panel resource not in the file, or not a valid form
    UIE_BAD_PANEL = -4,
    UIE_BAD_CONTROL = -5,
    UIE_BAD_ATTRIBUTE = -6,      // attribute or value type not valid for this control
    UIE_BAD_CELL = -7,
    UIE_BAD_MENU_ITEM = -8,
    UIE_BAD_BITMAP = -9,
    UIE_NO_VALUE = -10,          // a numeric control shows no value (ATTR_NO_VALUE); nothing read
};

enum UiAttribute {
    ATTR_DIMMED,           // int 0/1: disabled, delivers no events
    ATTR_VISIBLE,          // int 0/1
    ATTR_LABEL_TEXT,       // text: control label; button/switch caption; column header
    ATTR_CTRL_VAL,         // value: LED int, text message text, cell text or bitmap handle
    ATTR_ON_COLOR,         // int 0xRRGGBB, LEDs
    ATTR_OFF_COLOR,        // int 0xRRGGBB, LEDs
    ATTR_NO_EDIT_TEXT,     // int 0/1: string control read-only
    ATTR_MAX_ENTRY_LENGTH, // int: characters the operator may type into a string control (negative:
                           // no limit); text written by the program is shown whole
    ATTR_TEXT_BGCOLOR,     // int 0xRRGGBB: table cell background
    ATTR_CELL_MODE,        // int VAL_HOT / VAL_INDICATOR: table cell editable or read-only
    ATTR_ROW_HEIGHT,       // int pixels: table row (fixed)
    ATTR_TITLE,            // text: panel title
    ATTR_MENU_NAME,        // text: menu title or item text
    ATTR_ITEM_NAME = ATTR_MENU_NAME,
    // int 0/1, integer and double numerics: 1 shows "---" instead of a number
    // (a screen reader hears "no reading"); the control stays enabled and
    // editable. Any SetCtrlVal ends it and shows the value written; 0 shows
    // the value held before. While it lasts, GetCtrlVal fails with
    // UIE_NO_VALUE and leaves *value. The operator ends it by typing a value
    // or with an arrow step, whose first step lands on 0 when the range holds
    // 0 and on the minimum otherwise; either is a commit. A value written
    // outside the control's range is shown as written in the same look (it
    // reads as no value, and the first arrow step lands on the nearest end of
    // the range); not-a-number shows "---".
    ATTR_NO_VALUE,
};

enum UiCellMode { VAL_HOT = 0, VAL_INDICATOR = 1 };

// Appending rows: index -1 appends after the last row.
inline constexpr int VAL_APPEND = -1;
// Deleting rows: count -1 deletes from the first row to the end.
inline constexpr int VAL_TO_END = -1;
// Cells are created with the type of their column (text, or picture for the
// columns listed in `pictureColumns`).
inline constexpr int VAL_USE_MASTER_CELL_TYPE = 0;

// A table cell: column x and row y, both counted from 1.
struct Point {
    int x = 0;
    int y = 0;
};
inline Point MakePoint(int x, int y) { return Point{x, y}; }

// ---- start-up and panels --------------------------------------------------

// Creates the application object (organisation "Kelmo", application
// "Quorel"); argc/argv are copied. Returns 0 on failure (as the original run
// time did), 1 on success. Safe to call more than once. The application
// object, panels and pictures live until the process ends.
int InitCVIRTE(int argc, char* argv[]);

// Loads panel resource `resourceId` from `file`. A relative path is resolved
// against DataDirectory() (ui/system.h). parentPanel must be 0 (top-level).
// Returns the new panel handle (> 0) or a negative UiError:
// UIE_FILE_NOT_FOUND when the file is missing or no resource file,
// UIE_RESOURCE_NOT_FOUND when it has no valid form for resourceId.
int LoadPanel(int parentPanel, const char* file, int resourceId);
int DiscardPanel(int panel);
int DisplayPanel(int panel);
int HidePanel(int panel);
// Returns the handle of the panel's menu bar (> 0), or a negative UiError
// (UIE_BAD_MENU_ITEM for a panel without a menu bar).
int GetPanelMenuBar(int panel);
int SetPanelAttribute(int panel, UiAttribute attribute, const char* text);
int GetPanelAttribute(int panel, UiAttribute attribute, char* buffer, std::size_t size);
int GetPanelAttribute(int panel, UiAttribute attribute, int* value); // ATTR_VISIBLE

// ---- controls -------------------------------------------------------------

int SetCtrlVal(int panel, int control, const char* text);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
// String controls and text messages; copies at most size bytes.
int GetCtrlVal(int panel, int control, char* buffer, std::size_t size);
// Integer numerics, switches, LEDs, list boxes (value of the current item;
// fails, leaving *value, when the list is empty). SetCtrlVal with an int on a
// list box makes the first item carrying that value the current item.
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, double* value);

int SetCtrlAttribute(int panel, int control, UiAttribute attribute, int value);
int SetCtrlAttribute(int panel, int control, UiAttribute attribute, const char* text);
int GetCtrlAttribute(int panel, int control, UiAttribute attribute, int* value);
int GetCtrlAttribute(int panel, int control, UiAttribute attribute, char* buffer, std::size_t size);

// ---- list boxes -------------------------------------------------------------
// A list that has items always has a current item: the first one after the
// list was filled, until the operator picks another.

int ClearListCtrl(int panel, int control);
// index -1 appends. The item carries `value`.
int InsertListItem(int panel, int control, int index, const char* label, int value);
int GetNumListItems(int panel, int control, int* count);
// 0-based position of the current item, -1 when the list is empty.
int GetCtrlIndex(int panel, int control, int* index);
int SetCtrlIndex(int panel, int control, int index);

// ---- tables -----------------------------------------------------------------

int InsertTableRows(int panel, int control, int index, int count, int cellType);
int DeleteTableRows(int panel, int control, int firstRow, int count);
int GetNumTableRows(int panel, int control, int* count);
int SetTableRowAttribute(int panel, int control, int row, UiAttribute attribute, int value);
int GetTableRowAttribute(int panel, int control, int row, UiAttribute attribute, int* value);
// ATTR_CTRL_VAL with int: a bitmap handle into a picture cell.
int SetTableCellAttribute(int panel, int control, Point cell, UiAttribute attribute, int value);
// ATTR_CTRL_VAL with text: the text of a text cell.
int SetTableCellAttribute(int panel, int control, Point cell, UiAttribute attribute, const char* text);
// ATTR_TEXT_BGCOLOR reads back exactly the colour written (the table's base
// colour when none was written); ATTR_CELL_MODE; ATTR_CTRL_VAL of a picture
// cell gives its bitmap handle (0 when empty). A picture cell tells a screen
// reader the base name of its picture file (e.g. "WIFI2").
int GetTableCellAttribute(int panel, int control, Point cell, UiAttribute attribute, int* value);
int SetTableCellVal(int panel, int control, Point cell, const char* text);
int GetTableCellVal(int panel, int control, Point cell, char* buffer, std::size_t size);
int SetTableColumnAttribute(int panel, int control, int column, UiAttribute attribute, const char* text);
int GetTableColumnAttribute(int panel, int control, int column, UiAttribute attribute, char* buffer,
                            std::size_t size);
// The active cell: the one the program set last or the operator clicked
// last (the table's current cell); {0,0} when the table has none.
int GetActiveTableCell(int panel, int control, Point* cell);
int SetActiveTableCell(int panel, int control, Point cell);

// ---- menu bar ---------------------------------------------------------------

int SetMenuBarAttribute(int menuBar, int menuItem, UiAttribute attribute, const char* text);
int GetMenuBarAttribute(int menuBar, int menuItem, UiAttribute attribute, char* buffer, std::size_t size);

// ---- pictures ---------------------------------------------------------------

// Loads a picture; a relative path is resolved against DataDirectory().
// On success *bitmap is a handle > 0; on failure *bitmap is not written (so a
// handle that starts at 0 stays 0) and the result is UIE_FILE_NOT_FOUND for a
// missing file, UIE_BAD_BITMAP for one that is no picture.
int GetBitmapFromFile(const char* path, int* bitmap);

// ---- popups -------------------------------------------------------------------

// Modal message box; returns when the operator has acknowledged it.
int MessagePopup(const char* title, const char* message);

inline constexpr int VAL_PROMPT_OK = 0;
inline constexpr int VAL_PROMPT_CANCELLED = -1;
// Modal prompt with one masked entry of at most maxLength characters (at most
// 32). buffer must hold maxLength + 1 bytes; it receives the text entered,
// empty if nothing was entered or the prompt was cancelled. Returns
// VAL_PROMPT_OK when the operator accepted, VAL_PROMPT_CANCELLED otherwise.
int PromptPopup(const char* title, const char* message, char* buffer, int maxLength);

// Tests answer popups instead of showing them. When a responder is set, no
// window is shown: each popup is handed to it, and for a prompt its answer is
// taken as the operator's. Pass nullptr to show real popups again.
struct PopupRequest {
    bool isPrompt = false;
    std::string title;
    std::string message;
    int maxLength = 0;
};
struct PopupAnswer {
    bool accepted = true;
    std::string text;
};
void SetPopupResponder(std::function<PopupAnswer(const PopupRequest&)> responder);

// ---- event pass -----------------------------------------------------------------

// One pass over pending user-interface events; never blocks. The program's
// callbacks run inside it.
int ProcessSystemEvents();

// Busy indication for long blocking work (a wait cursor), without processing
// events. Nested calls balance.
void SetWaitCursor(int on);
