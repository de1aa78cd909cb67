// Shared plumbing of the toolkit layer (ui/toolkit_*.cpp, ui/popups.cpp).
// Not for use outside ui/.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>

class QAction;
class QLabel;
class QMenuBar;
class QPixmap;
class QTableWidget;

namespace toolkit {

// The loaded panel window, or nullptr for an unknown handle.
QWidget* PanelWindow(int panel);
// The control `ctrlId` of a panel, or nullptr.
QWidget* Control(int panel, int control);
// The panel that owns a menu bar handle (0 when unknown) and the menu bar.
int MenuBarPanel(int menuBar);
QMenuBar* MenuBarWidget(int menuBar);
// The QAction of a menu item: a plain item, or the action of a (sub)menu.
QAction* MenuItemAction(int menuBar, int menuItem);

// True once InitCVIRTE has created the application object.
bool Ready();

// Copies UTF-8 text into a buffer of `size` bytes, NUL included, cutting at
// a character boundary. Nothing is written when size is 0.
void CopyText(const QString& text, char* buffer, std::size_t size);
void CopyText(const QByteArray& utf8, char* buffer, std::size_t size);
// Text coming in from the program: NUL-terminated UTF-8; null is empty.
QString FromProgram(const char* text);

// Qt treats '&' in captions as a mnemonic marker. The program's texts are
// literal, so they are escaped on the way in and unescaped on the way out.
QString EscapeMnemonic(const QString& text);
QString StripMnemonic(const QString& text);

// The QLabel whose buddy a control is (nullptr when it has none), as the
// form had it when it was loaded. Buttons and switches carry their own text.
QLabel* ControlLabel(int panel, int control);

// Operator events reach the program's callbacks through the event queue, so
// that callbacks run only inside an event pass (or a popup's loop), never in
// the middle of a toolkit call that happened to move the focus.
void PostCtrlEvent(int panel, int control, QWidget* widget, int event);
void PostPanelEvent(int panel, int event);
void PostMenuEvent(int menuBar, int menuItem);

// Called by LoadPanel for every control after loading: connects the
// operator's commit gestures to PostCtrlEvent.
void WireControl(int panel, int control, QWidget* widget);
// Prepares a table after loading (fixed rows, picture cell drawing).
void PrepareTable(QTableWidget* table);

// Bitmaps loaded by GetBitmapFromFile (nullptr / empty for an unknown handle).
const QPixmap* BitmapPixmap(int bitmap);
QString BitmapName(int bitmap);

}  // namespace toolkit
