// The static texts of menus, panels, controls and column headers in the
// three languages, as one table that the program applies in order.
#pragma once

#include "ui/texts.h"

enum class TextKind {
    MenuTitle,     // text of a menu on the menu bar
    MenuItem,      // text of a menu item
    Label,         // label of a control; caption of a button
    Value,         // displayed text of a text message
    PanelTitle,    // window title
    ColumnHeader,  // header of one table column
};

struct StaticText {
    int panelResource;  // MAIN, DEVICE, NETWORK, or MENU_BAR_TEXTS for the menu bar
    int id;             // control or menu item; unused for panel titles
    int column;         // column for ColumnHeader, else 0
    TextKind kind;
    LocalText text;
};

inline constexpr int MENU_BAR_TEXTS = 0;

// In the order they are applied: menu bar, main panel, device panel, network panel.
extern const StaticText staticTexts[];
extern const int staticTextCount;
