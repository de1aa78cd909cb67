// Where windows of the program's features meet the panels: the Qt window of
// a panel and the menu of a menu bar, so that a feature can add its own
// menu items, tool bar and dialogs beside the panels' controls.
#pragma once

class QMainWindow;
class QMenu;

// The main window of `panel`; nullptr when the panel is not a main window.
QMainWindow* PanelMainWindow(int panel);
// The menu `menuId` of `menuBar`; nullptr when it is unknown or no menu.
QMenu* MenuBarMenu(int menuBar, int menuId);
