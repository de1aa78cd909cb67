/*
 * Both lookups go through the toolkit's handles and pass a failed lookup on as nullptr, so callers
 * test the result.
 */
#include "ui/extension.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

#include "ui/toolkit_internal.h"

QMainWindow* PanelMainWindow(int panel) { return qobject_cast<QMainWindow*>(toolkit::PanelWindow(panel)); }

QMenu* MenuBarMenu(int menuBar, int menuId)
{
    QAction* action = toolkit::MenuItemAction(menuBar, menuId);
    return action != nullptr ? action->menu() : nullptr;
}
