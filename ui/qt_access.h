// Test access to the Qt objects behind toolkit handles, so that tests can
// drive the real widgets (QTest clicks and keys). The program never uses it.
#pragma once

class QAction;
class QWidget;

// The window of a panel; nullptr for an unknown handle.
QWidget* QtPanelWidget(int panel);
// The widget of a control (`ctrlId`); nullptr when unknown.
QWidget* QtControlWidget(int panel, int control);
// The action of a menu item (`menuId`); for a menu, its menu action.
QAction* QtMenuItemAction(int menuBar, int menuItem);
