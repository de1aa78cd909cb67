// Shared plumbing of the toolkit layer (ui/toolkit_*.cpp, ui/popups.cpp).
// Not for use outside ui/.
#pragma once

#include "ui/toolkit.h"

#include <QColor>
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
// The control `ctrlId` of a panel as a W, or nullptr with *error set:
// UIE_BAD_PANEL, UIE_BAD_CONTROL, or UIE_BAD_ATTRIBUTE for a control of
// another kind.
template <typename W = QWidget>
W* ControlAs(int panel, int control, int* error)
{
    QWidget* widget = Control(panel, control);
    if (!widget) {
        *error = PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
        return nullptr;
    }
    W* typed = qobject_cast<W*>(widget);
    *error = typed ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    return typed;
}
// Runs `body` on the control as a W and returns what it returns, or the
// error of ControlAs.
template <typename W = QWidget, typename Body>
int WithControl(int panel, int control, Body body)
{
    int error = UIE_NO_ERROR;
    W* widget = ControlAs<W>(panel, control, &error);
    return widget ? body(widget) : error;
}
// The panel that owns a menu bar handle (0 when unknown) and the menu bar.
int MenuBarPanel(int menuBar);
QMenuBar* MenuBarWidget(int menuBar);
// The QAction of a menu item: a plain item, or the action of a (sub)menu.
QAction* MenuItemAction(int menuBar, int menuItem);

// True once InitCVIRTE has created the application object.
bool Ready();

// Copies text into a buffer of `size` bytes, NUL included, cutting at a
// character boundary (for bytes that are no UTF-8, every byte is one).
// Nothing is written when size is 0.
void CopyText(const QString& text, char* buffer, std::size_t size);
void CopyText(const QByteArray& bytes, char* buffer, std::size_t size);
// Text coming in from the program: NUL-terminated; null is empty. It is
// UTF-8 where it is valid UTF-8, else Windows-1252 (older instruments
// report Latin-1 text), so it always shows readably.
QString FromProgram(const char* text);
// A control's value when the program wrote `written` and the control now
// shows `shown`: the very bytes written while the operator has not changed
// the text, else the UTF-8 of what is shown.
QByteArray WrittenOrShown(const QByteArray& written, const QString& shown);

// Colours cross the boundary as 0xRRGGBB.
QColor ColorOf(int rgb);
int RgbOf(const QColor& color);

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
// Screen reader descriptions follow the current language: called by each
// event pass, it renews them when the language has changed.
void FollowLanguage();
// A callback runs a loop of its own (a nested event pass or a popup): the
// events that an outer pass still holds are older than it and are dropped.
void NestedLoopRuns();

// Called by LoadPanel for every control after loading: connects the
// operator's commit gestures to PostCtrlEvent.
void WireControl(int panel, int control, QWidget* widget);
// Prepares a table after loading (fixed rows, picture cell drawing).
void PrepareTable(QTableWidget* table);

// Bitmaps loaded by GetBitmapFromFile (nullptr / empty for an unknown handle).
const QPixmap* BitmapPixmap(int bitmap);
QString BitmapName(int bitmap);

}  // namespace toolkit
