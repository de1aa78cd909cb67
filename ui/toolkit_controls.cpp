// Controls: values, attributes, list boxes, and the operator's commit gestures.
#include "ui/led_widget.h"
#include "ui/spin_boxes.h"
#include "ui/toolkit.h"
#include "ui/toolkit_internal.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>

#include <climits>
#include <cstring>

// ---- shared helpers -------------------------------------------------------------

namespace toolkit {

void CopyText(const QByteArray& utf8, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    std::size_t length = static_cast<std::size_t>(utf8.size());
    if (length > size - 1) {
        length = size - 1;
        // Step back over continuation bytes so no character is split.
        while (length > 0 && (static_cast<unsigned char>(utf8[static_cast<qsizetype>(length)]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, utf8.constData(), length);
    buffer[length] = '\0';
}

void CopyText(const QString& text, char* buffer, std::size_t size) { CopyText(text.toUtf8(), buffer, size); }

QString FromProgram(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

QString EscapeMnemonic(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

QString StripMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                plain += text[++i];
            continue;
        }
        plain += text[i];
    }
    return plain;
}

void WireControl(int panel, int control, QWidget* widget)
{
    // Value fields paint their own background, in the colour of the window
    // behind their frame: when the program writes a new value, only the
    // field is repainted, not also the group box beneath it (whose frame
    // picture is costly to draw and would otherwise be redrawn on every
    // poll step).
    if (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QLineEdit*>(widget)) {
        widget->setBackgroundRole(QPalette::Window);
        widget->setAutoFillBackground(true);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // clicked() comes from the operator only (mouse or keyboard), never
        // from setChecked(): exactly a button press or a switch toggle.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [panel, control, button] { PostCtrlEvent(panel, control, button, EVENT_COMMIT); });
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        // Without keyboard tracking a typed value arrives only on Enter or
        // when the control loses focus; the arrows step at once.
        spin->setKeyboardTracking(false);
        QObject::connect(spin, &QSpinBox::valueChanged, spin,
                         [panel, control, spin] { PostCtrlEvent(panel, control, spin, EVENT_COMMIT); });
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget)) {
        doubleSpin->setKeyboardTracking(false);
        QObject::connect(doubleSpin, &QDoubleSpinBox::valueChanged, doubleSpin, [panel, control, doubleSpin] {
            PostCtrlEvent(panel, control, doubleSpin, EVENT_COMMIT);
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Enter or leaving the field commits only text the operator changed;
        // text written by the program clears the modified flag.
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [panel, control, edit] {
            if (!edit->isModified())
                return;
            edit->setModified(false);
            PostCtrlEvent(panel, control, edit, EVENT_COMMIT);
        });
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        QObject::connect(list, &QListWidget::itemActivated, list,
                         [panel, control, list] { PostCtrlEvent(panel, control, list, EVENT_COMMIT); });
    } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
        PrepareTable(table);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setTextFormat(Qt::PlainText);  // values are shown as written
    }
}

}  // namespace toolkit

namespace {

using toolkit::Control;

QColor ColorOf(int rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb) & 0xFFFFFFu); }
int RgbOf(const QColor& color) { return static_cast<int>(color.rgb() & 0xFFFFFFu); }

int SetLabel(int panel, int control, QWidget* widget, const QString& text)
{
    const QString caption = toolkit::EscapeMnemonic(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(caption);
    } else if (QLabel* label = toolkit::ControlLabel(panel, control)) {
        label->setText(caption);
    } else {
        widget->setAccessibleName(text);
        return UIE_BAD_ATTRIBUTE;
    }
    widget->setAccessibleName(text);
    return UIE_NO_ERROR;
}

// True when a numeric control shows "---" (ATTR_NO_VALUE).
bool HasNoValue(QWidget* widget)
{
    if (auto* numeric = qobject_cast<QuorelSpinBox*>(widget))
        return numeric->hasNoValue();
    if (auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(widget))
        return doubleNumeric->hasNoValue();
    return false;
}

int GetLabel(int panel, int control, QWidget* widget, char* buffer, std::size_t size)
{
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (QLabel* label = toolkit::ControlLabel(panel, control))
        text = label->text();
    else
        return UIE_BAD_ATTRIBUTE;
    toolkit::CopyText(toolkit::StripMnemonic(text), buffer, size);
    return UIE_NO_ERROR;
}

}  // namespace

// ---- values -------------------------------------------------------------------------

int SetCtrlVal(int panel, int control, const char* text)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    // The poll step writes the same values again and again: text already
    // shown is left alone, so the control is not repainted.
    const QString value = toolkit::FromProgram(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (edit->text() == value) {
            edit->setModified(false);  // as setText would: the program's text is no edit
        } else {
            const QSignalBlocker blocker(edit);
            edit->setText(value);  // also clears the modified flag
        }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text() != value)
            label->setText(value);
    } else {
        return UIE_BAD_ATTRIBUTE;
    }
    return UIE_NO_ERROR;
}

int SetCtrlVal(int panel, int control, int value)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    // Signals are blocked: a value written by the program is never a commit.
    if (auto* numeric = qobject_cast<QuorelSpinBox*>(widget)) {
        numeric->writeValue(value);
    } else if (auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(widget)) {
        doubleNumeric->writeValue(value);
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        if (box->isChecked() != (value != 0)) {
            const QSignalBlocker blocker(box);
            box->setChecked(value != 0);
        }
    } else if (auto* led = qobject_cast<QuorelLed*>(widget)) {
        led->setOn(value != 0);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        // The first item carrying the value becomes the current item.
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toInt() == value) {
                const QSignalBlocker blocker(list);
                list->setCurrentRow(row);
                return UIE_NO_ERROR;
            }
        }
        return UIE_BAD_ATTRIBUTE;
    } else {
        return UIE_BAD_ATTRIBUTE;
    }
    return UIE_NO_ERROR;
}

int SetCtrlVal(int panel, int control, double value)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    // The loader makes every numeric of a form one of ours.
    auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(widget);
    if (!doubleNumeric)
        return UIE_BAD_ATTRIBUTE;
    doubleNumeric->writeValue(value);
    return UIE_NO_ERROR;
}

int GetCtrlVal(int panel, int control, char* buffer, std::size_t size)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    if (!buffer)
        return UIE_BAD_ATTRIBUTE;
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        toolkit::CopyText(edit->text(), buffer, size);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        toolkit::CopyText(label->text(), buffer, size);
    else
        return UIE_BAD_ATTRIBUTE;
    return UIE_NO_ERROR;
}

int GetCtrlVal(int panel, int control, int* value)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    if (!value)
        return UIE_BAD_ATTRIBUTE;
    if (HasNoValue(widget))
        return UIE_NO_VALUE;
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        *value = spin->value();
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        *value = box->isChecked() ? 1 : 0;
    } else if (auto* led = qobject_cast<QuorelLed*>(widget)) {
        *value = led->isOn() ? 1 : 0;
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        QListWidgetItem* item = list->currentItem();
        if (!item)
            return UIE_BAD_ATTRIBUTE;  // an empty list has no value
        *value = item->data(Qt::UserRole).toInt();
    } else {
        return UIE_BAD_ATTRIBUTE;
    }
    return UIE_NO_ERROR;
}

int GetCtrlVal(int panel, int control, double* value)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    if (!value)
        return UIE_BAD_ATTRIBUTE;
    if (HasNoValue(widget))
        return UIE_NO_VALUE;
    if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget))
        *value = doubleSpin->value();
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        *value = spin->value();
    else
        return UIE_BAD_ATTRIBUTE;
    return UIE_NO_ERROR;
}

// ---- attributes ------------------------------------------------------------------------

int SetCtrlAttribute(int panel, int control, UiAttribute attribute, int value)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    auto* led = qobject_cast<QuorelLed*>(widget);
    switch (attribute) {
    case ATTR_DIMMED:
        widget->setEnabled(value == 0);
        if (QLabel* label = toolkit::ControlLabel(panel, control))
            label->setEnabled(value == 0);
        return UIE_NO_ERROR;
    case ATTR_VISIBLE:
        widget->setVisible(value != 0);
        if (QLabel* label = toolkit::ControlLabel(panel, control))
            label->setVisible(value != 0);
        return UIE_NO_ERROR;
    case ATTR_CTRL_VAL:
        return SetCtrlVal(panel, control, value);
    case ATTR_ON_COLOR:
        if (!led)
            return UIE_BAD_ATTRIBUTE;
        led->setOnColor(ColorOf(value));
        return UIE_NO_ERROR;
    case ATTR_OFF_COLOR:
        if (!led)
            return UIE_BAD_ATTRIBUTE;
        led->setOffColor(ColorOf(value));
        return UIE_NO_ERROR;
    case ATTR_NO_EDIT_TEXT:
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            edit->setReadOnly(value != 0);
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
            spin->setReadOnly(value != 0);
        else
            return UIE_BAD_ATTRIBUTE;
        return UIE_NO_ERROR;
    case ATTR_MAX_ENTRY_LENGTH: {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        if (!edit)
            return UIE_BAD_ATTRIBUTE;
        edit->setMaxLength(value < 0 ? 32767 : value);  // negative: no limit
        return UIE_NO_ERROR;
    }
    case ATTR_NO_VALUE:
        if (auto* numeric = qobject_cast<QuorelSpinBox*>(widget))
            numeric->setNoValue(value != 0);
        else if (auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(widget))
            doubleNumeric->setNoValue(value != 0);
        else
            return UIE_BAD_ATTRIBUTE;
        return UIE_NO_ERROR;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int SetCtrlAttribute(int panel, int control, UiAttribute attribute, const char* text)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    switch (attribute) {
    case ATTR_LABEL_TEXT:
        return SetLabel(panel, control, widget, toolkit::FromProgram(text));
    case ATTR_CTRL_VAL:
        return SetCtrlVal(panel, control, text);
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, UiAttribute attribute, int* value)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    if (!value)
        return UIE_BAD_ATTRIBUTE;
    auto* led = qobject_cast<QuorelLed*>(widget);
    switch (attribute) {
    case ATTR_DIMMED:
        *value = widget->isEnabled() ? 0 : 1;
        return UIE_NO_ERROR;
    case ATTR_VISIBLE:
        *value = widget->isHidden() ? 0 : 1;
        return UIE_NO_ERROR;
    case ATTR_CTRL_VAL:
        return GetCtrlVal(panel, control, value);
    case ATTR_ON_COLOR:
        if (!led)
            return UIE_BAD_ATTRIBUTE;
        *value = RgbOf(led->onColor());
        return UIE_NO_ERROR;
    case ATTR_OFF_COLOR:
        if (!led)
            return UIE_BAD_ATTRIBUTE;
        *value = RgbOf(led->offColor());
        return UIE_NO_ERROR;
    case ATTR_NO_EDIT_TEXT:
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            *value = edit->isReadOnly() ? 1 : 0;
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
            *value = spin->isReadOnly() ? 1 : 0;
        else
            return UIE_BAD_ATTRIBUTE;
        return UIE_NO_ERROR;
    case ATTR_MAX_ENTRY_LENGTH:
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            *value = edit->maxLength();
            return UIE_NO_ERROR;
        }
        return UIE_BAD_ATTRIBUTE;
    case ATTR_NO_VALUE:
        if (!qobject_cast<QuorelSpinBox*>(widget) && !qobject_cast<QuorelDoubleSpinBox*>(widget))
            return UIE_BAD_ATTRIBUTE;
        *value = HasNoValue(widget) ? 1 : 0;
        return UIE_NO_ERROR;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetCtrlAttribute(int panel, int control, UiAttribute attribute, char* buffer, std::size_t size)
{
    QWidget* widget = Control(panel, control);
    if (!widget)
        return toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    if (!buffer)
        return UIE_BAD_ATTRIBUTE;
    switch (attribute) {
    case ATTR_LABEL_TEXT:
        return GetLabel(panel, control, widget, buffer, size);
    case ATTR_CTRL_VAL:
        return GetCtrlVal(panel, control, buffer, size);
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

// ---- list boxes ---------------------------------------------------------------------------

namespace {

QListWidget* ListControl(int panel, int control, int* error)
{
    QWidget* widget = Control(panel, control);
    if (!widget) {
        *error = toolkit::PanelWindow(panel) ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
        return nullptr;
    }
    auto* list = qobject_cast<QListWidget*>(widget);
    *error = list ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    return list;
}

}  // namespace

int ClearListCtrl(int panel, int control)
{
    int error = 0;
    QListWidget* list = ListControl(panel, control, &error);
    if (!list)
        return error;
    const QSignalBlocker blocker(list);
    list->clear();
    return UIE_NO_ERROR;
}

int InsertListItem(int panel, int control, int index, const char* label, int value)
{
    int error = 0;
    QListWidget* list = ListControl(panel, control, &error);
    if (!list)
        return error;
    if (index < -1 || index > list->count())
        return UIE_BAD_ATTRIBUTE;
    auto* item = new QListWidgetItem(toolkit::FromProgram(label));
    item->setData(Qt::UserRole, value);
    const QSignalBlocker blocker(list);
    list->insertItem(index < 0 ? list->count() : index, item);
    // A list with items always has a current item.
    if (list->currentRow() < 0)
        list->setCurrentRow(0);
    return UIE_NO_ERROR;
}

int GetNumListItems(int panel, int control, int* count)
{
    int error = 0;
    QListWidget* list = ListControl(panel, control, &error);
    if (!list)
        return error;
    if (!count)
        return UIE_BAD_ATTRIBUTE;
    *count = list->count();
    return UIE_NO_ERROR;
}

int GetCtrlIndex(int panel, int control, int* index)
{
    int error = 0;
    QListWidget* list = ListControl(panel, control, &error);
    if (!list)
        return error;
    if (!index)
        return UIE_BAD_ATTRIBUTE;
    *index = list->count() > 0 ? list->currentRow() : -1;
    return UIE_NO_ERROR;
}

int SetCtrlIndex(int panel, int control, int index)
{
    int error = 0;
    QListWidget* list = ListControl(panel, control, &error);
    if (!list)
        return error;
    if (index < 0 || index >= list->count())
        return UIE_BAD_ATTRIBUTE;
    const QSignalBlocker blocker(list);
    list->setCurrentRow(index);
    return UIE_NO_ERROR;
}
