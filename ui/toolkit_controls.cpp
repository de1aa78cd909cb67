// Controls: values, attributes, list boxes, and the operator's commit gestures.
#include "ui/led_widget.h"
#include "ui/line_edit.h"
#include "ui/list_box.h"
#include "ui/spin_boxes.h"
#include "ui/toolkit.h"
#include "ui/toolkit_internal.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTableWidget>

#include <climits>
#include <cstring>

// ---- shared helpers -------------------------------------------------------------

namespace {

// Tells the two text encodings apart by decoding all of the bytes and asking whether anything went
// wrong. Plain ASCII and empty input count as UTF-8.
bool IsUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error. Without it the decoder would keep
    // the partial character for a next call, and a lone 0xC3 would pass as valid.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The call on the decoder returns a lazy proxy, and the decoding happens in the conversion to
    // QString. Written with auto, or without the variable, nothing would be decoded and hasError()
    // would have nothing to report.
    const QString decoded = utf8(bytes);
    return !utf8.hasError();
}

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined show as
// the replacement character. Every other byte is Latin-1.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Maps each byte to exactly one character, so it cannot fail, which makes it the fallback for
// bytes that are not UTF-8. Byte 0x80 takes entry 0 of the table, the euro sign; byte 0xE9 lies
// outside the table and becomes U+00E9.
QString FromWindows1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Plain char may be signed; without the cast, 0x80 could be negative, miss the range test
        // and turn into a wrong character.
        const auto code = static_cast<unsigned char>(byte);
        text += QChar(code >= 0x80 && code < 0xA0 ? WINDOWS_1252_HIGH[code - 0x80] : char16_t{code});
    }
    return text;
}

}  // namespace

namespace toolkit {

// Copies as much as fits and terminates the result, cutting UTF-8 only between characters. A null
// buffer or a size of zero leaves everything untouched, and the caller is not told about a cut.
void CopyText(const QByteArray& bytes, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    std::size_t length = static_cast<std::size_t>(bytes.size());
    // One byte is reserved for the terminator. The subtraction cannot wrap, because a size of zero
    // has already returned.
    if (length > size - 1) {
        length = size - 1;
        // Step back over continuation bytes so no character is split.
        if (IsUtf8(bytes)) {
            // The byte at `length` is the first one dropped; if it is a continuation byte, its
            // character straddles the cut. With 61 C3 A9 and a size of 3, length starts at 2,
            // finds A9, steps back to 1, finds the lead byte C3 and stops, leaving "a". Text in
            // the single-byte encoding skips this loop, as any cut there is a clean one.
            while (length > 0 && (static_cast<unsigned char>(bytes[static_cast<qsizetype>(length)]) & 0xC0) == 0x80)
                --length;
        }
    }
    std::memcpy(buffer, bytes.constData(), length);
    buffer[length] = '\0';
}

void CopyText(const QString& text, char* buffer, std::size_t size) { CopyText(text.toUtf8(), buffer, size); }

// Decides the encoding for the string as a whole: one invalid sequence makes all of it
// Windows-1252. The bytes C3 A9 and the single byte E9 therefore both come out as U+00E9. Null
// gives an empty string.
QString FromProgram(const char* text)
{
    if (!text)
        return {};
    const QByteArrayView bytes(text, static_cast<qsizetype>(std::strlen(text)));
    return IsUtf8(bytes) ? QString::fromUtf8(bytes) : FromWindows1252(bytes);
}

// Gives the program back its own bytes as long as they still stand for what is on screen. If it
// wrote the byte E9 and the control still shows that letter, it reads E9 and not the UTF-8 pair C3
// A9. Once the shown text differs, the written bytes are stale and the shown text is returned as
// UTF-8.
QByteArray WrittenOrShown(const QByteArray& written, const QString& shown)
{
    return FromProgram(written.constData()) == shown ? written : shown.toUtf8();
}

// Only the low 24 bits count, as 0xRRGGBB; anything above them is dropped and the colour is
// opaque.
QColor ColorOf(int rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb) & 0xFFFFFFu); }
// QColor::rgb() sets the alpha byte to 0xFF, which would make the int negative. Masking it off
// lets a value such as 0xFF8000 survive a round trip through ColorOf.
int RgbOf(const QColor& color) { return static_cast<int>(color.rgb() & 0xFFFFFFu); }

// Qt takes a single '&' in a caption as the mark of a shortcut letter. Doubling it shows the
// character itself: "A&B" becomes "A&&B". StripMnemonic reverses this.
QString EscapeMnemonic(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

// Turns a caption back into the text the operator sees: "&Save" gives "Save" and "A&&B" gives
// "A&B". A lone '&' at the end is dropped.
QString StripMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // The length test must come first, to keep the look-ahead inside the string. The
            // increment then consumes the second '&', so that it is not taken as the start of
            // another pair.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                plain += text[++i];
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// Connects the operator's gestures to the event queue according to the widget's class. LoadPanel
// calls it once for each control it registers; a second call would connect the signals again and
// post every gesture twice. The widget is also the context of its connections, so they end with
// it.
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
    // This only queues the event; the callback runs later, from ProcessSystemEvents. The lambda
    // takes no arguments, so it fits signals that carry a bool, an int or a double, and the
    // callback has to read the value from the control.
    const auto commit = [panel, control, widget] { PostCtrlEvent(panel, control, widget, EVENT_COMMIT); };
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // A switch commits each change of its state, however the operator
        // made it (mouse, keyboard, or an assistive tool's toggle action);
        // a command button commits its click. Neither signal comes from the
        // program's writes, which block signals.
        if (button->isCheckable())
            QObject::connect(button, &QAbstractButton::toggled, button, commit);
        else
            QObject::connect(button, &QAbstractButton::clicked, button, commit);
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        // Without keyboard tracking a typed value arrives only on Enter or
        // when the control loses focus; the arrows step at once.
        spin->setKeyboardTracking(false);
        QObject::connect(spin, &QSpinBox::valueChanged, spin, commit);
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget)) {
        doubleSpin->setKeyboardTracking(false);
        QObject::connect(doubleSpin, &QDoubleSpinBox::valueChanged, doubleSpin, commit);
    } else if (auto* edit = qobject_cast<QuorelLineEdit*>(widget)) {
        edit->setEntryLimit(edit->maxLength());  // the form's limit
        QObject::connect(edit, &QuorelLineEdit::committed, edit, commit);
    } else if (auto* list = qobject_cast<QuorelListBox*>(widget)) {
        QObject::connect(list, &QuorelListBox::chosen, list, commit);
    } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
        // Tables get no commit connection here.
        PrepareTable(table);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        // With Qt's default, automatic detection, a value such as "<b>1</b>" would be taken as
        // markup and lose its tags.
        label->setTextFormat(Qt::PlainText);  // values are shown as written
    }
}

}  // namespace toolkit

namespace {

using toolkit::WithControl;

// The bytes the program wrote into a text message, kept beside its text.
constexpr const char* WRITTEN_BYTES_PROPERTY = "quorelWrittenBytes";

// A button carries its own caption; for other controls the text goes to the QLabel tied to them at
// loading. A control with neither has no label to set.
int SetLabel(int panel, int control, QWidget* widget, const QString& text)
{
    // The accessible name takes the text before escaping, since a doubled '&' has a meaning only
    // in a drawn caption.
    widget->setAccessibleName(text);
    const QString caption = toolkit::EscapeMnemonic(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(caption);
    else if (QLabel* label = toolkit::ControlLabel(panel, control))
        label->setText(caption);
    else
        return UIE_BAD_ATTRIBUTE;
    return UIE_NO_ERROR;
}

// Looks for the caption in the same places as SetLabel and undoes its escaping, so a label reads
// back as it was written. Shortcut marks that came with the form are removed too. The caller has
// already refused a null buffer.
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

// True when a numeric control shows "---" or a value outside its range.
bool HasNoValue(QWidget* widget)
{
    if (auto* numeric = qobject_cast<QuorelSpinBox*>(widget))
        return numeric->hasNoValue();
    if (auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(widget))
        return doubleNumeric->hasNoValue();
    return false;
}

// Reads go through here: a null destination is refused, and so is reading
// a number from a numeric control that shows none.
template <typename T, typename Body>
int ReadInto(int panel, int control, T* destination, Body body)
{
    // The checks run in a fixed order: the control, then the destination, then the presence of a
    // value. Nothing has been written to the destination when one of them fails.
    return WithControl(panel, control, [&](QWidget* widget) -> int {
        if (!destination)
            return UIE_BAD_ATTRIBUTE;
        // T is char only for text reads, which skip this check at compile time. Reads into an int
        // or a double stop here with UIE_NO_VALUE, so the program never takes the number behind a
        // "---" for a real one.
        if constexpr (!std::is_same_v<T, char>) {
            if (HasNoValue(widget))
                return UIE_NO_VALUE;
        }
        return body(widget);
    });
}

// ATTR_DIMMED and ATTR_VISIBLE take the control's label along.
template <typename Apply>
void WithLabel(int panel, int control, QWidget* widget, Apply apply)
{
    // One functor serves both widgets, so the control and its label cannot end up in different
    // states. A control without a label is changed alone.
    apply(widget);
    if (QLabel* label = toolkit::ControlLabel(panel, control))
        apply(label);
}

}  // namespace

// ---- values -------------------------------------------------------------------------

int SetCtrlVal(int panel, int control, const char* text)
{
    return WithControl(panel, control, [text](QWidget* widget) -> int {
        if (auto* edit = qobject_cast<QuorelLineEdit*>(widget)) {
            edit->writeText(text);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Stored even when the shown text stays the same, because different bytes can decode
            // to equal text: E9 and C3 A9 look alike on screen, yet GetCtrlVal has to return the
            // latest ones. Null is kept as an empty string.
            label->setProperty(WRITTEN_BYTES_PROPERTY, QByteArray(text ? text : ""));
            const QString value = toolkit::FromProgram(text);
            if (label->text() != value)  // the poll step writes the same text again and again
                label->setText(value);
        } else {
            return UIE_BAD_ATTRIBUTE;
        }
        return UIE_NO_ERROR;
    });
}

int SetCtrlVal(int panel, int control, int value)
{
    // Signals are blocked: a value written by the program is never a commit.
    return WithControl(panel, control, [value](QWidget* widget) -> int {
        // The class of the control decides what the number means: a quantity for numerics, on or
        // off for check boxes and LEDs, and an item's value for lists.
        if (auto* numeric = qobject_cast<QuorelSpinBox*>(widget)) {
            numeric->writeValue(value);
        } else if (auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(widget)) {
            doubleNumeric->writeValue(value);
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            // WireControl ties a check box's toggled signal to the commit event, so an unblocked
            // setChecked() would reach the program as an operator's action.
            const QSignalBlocker blocker(box);
            box->setChecked(value != 0);
        } else if (auto* led = qobject_cast<QuorelLed*>(widget)) {
            led->setOn(value != 0);
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            // The first item carrying the value becomes the current item.
            for (int row = 0; row < list->count(); ++row) {
                // The match is on the value stored with the item by InsertListItem, not on its
                // row. With items valued 10, 20 and 20, writing 20 selects row 1.
                if (list->item(row)->data(Qt::UserRole).toInt() == value) {
                    const QSignalBlocker blocker(list);
                    list->setCurrentRow(row);
                    return UIE_NO_ERROR;
                }
            }
            // No item has this value; the current item stays as it was.
            return UIE_BAD_ATTRIBUTE;
        } else {
            return UIE_BAD_ATTRIBUTE;
        }
        return UIE_NO_ERROR;
    });
}

int SetCtrlVal(int panel, int control, double value)
{
    // The loader makes every numeric of a form one of ours.
    return WithControl<QuorelDoubleSpinBox>(panel, control, [value](QuorelDoubleSpinBox* doubleNumeric) -> int {
        doubleNumeric->writeValue(value);
        return UIE_NO_ERROR;
    });
}

// A label the program has never written to has no stored bytes, so its text from the form is
// returned as UTF-8. Text longer than the buffer is shortened by CopyText, and the call still
// succeeds.
int GetCtrlVal(int panel, int control, char* buffer, std::size_t size)
{
    return ReadInto(panel, control, buffer, [buffer, size](QWidget* widget) -> int {
        if (auto* edit = qobject_cast<QuorelLineEdit*>(widget))
            toolkit::CopyText(edit->value(), buffer, size);
        else if (auto* label = qobject_cast<QLabel*>(widget))
            toolkit::CopyText(toolkit::WrittenOrShown(label->property(WRITTEN_BYTES_PROPERTY).toByteArray(),
                                                      label->text()),
                              buffer, size);
        else
            return UIE_BAD_ATTRIBUTE;
        return UIE_NO_ERROR;
    });
}

int GetCtrlVal(int panel, int control, int* value)
{
    return ReadInto(panel, control, value, [value](QWidget* widget) -> int {
        // The Qt base class is enough here, since ReadInto has already turned away numerics that
        // show no value.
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
    });
}

// Integer spin boxes are accepted as well, because an int converts to a double without loss. The
// int overload does not take a double control in return, so no fraction is cut off unnoticed.
int GetCtrlVal(int panel, int control, double* value)
{
    return ReadInto(panel, control, value, [value](QWidget* widget) -> int {
        if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(widget))
            *value = doubleSpin->value();
        else if (auto* spin = qobject_cast<QSpinBox*>(widget))
            *value = spin->value();
        else
            return UIE_BAD_ATTRIBUTE;
        return UIE_NO_ERROR;
    });
}

// ---- attributes ------------------------------------------------------------------------

int SetCtrlAttribute(int panel, int control, UiAttribute attribute, int value)
{
    return WithControl(panel, control, [=](QWidget* widget) -> int {
        // Null for anything but an LED; the colour attributes below use it to refuse other
        // controls.
        auto* led = qobject_cast<QuorelLed*>(widget);
        switch (attribute) {
        case ATTR_DIMMED:
            // Dimmed is the opposite of Qt's enabled, hence the test for zero. Dimming also
            // cancels commits still in the queue, as PostCtrlEvent checks the enabled state at
            // delivery.
            WithLabel(panel, control, widget, [value](QWidget* w) { w->setEnabled(value == 0); });
            return UIE_NO_ERROR;
        case ATTR_VISIBLE:
            // Hiding a control likewise drops its commits that wait for delivery.
            WithLabel(panel, control, widget, [value](QWidget* w) { w->setVisible(value != 0); });
            return UIE_NO_ERROR;
        // Goes through the value function, so that both ways of writing a value follow the same
        // rules for each kind of control.
        case ATTR_CTRL_VAL:
            return SetCtrlVal(panel, control, value);
        case ATTR_ON_COLOR:
        case ATTR_OFF_COLOR:
            if (!led)
                return UIE_BAD_ATTRIBUTE;
            if (attribute == ATTR_ON_COLOR)
                led->setOnColor(toolkit::ColorOf(value));
            else
                led->setOffColor(toolkit::ColorOf(value));
            return UIE_NO_ERROR;
        case ATTR_NO_EDIT_TEXT:
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                edit->setReadOnly(value != 0);
            else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
                spin->setReadOnly(value != 0);
            else
                return UIE_BAD_ATTRIBUTE;
            return UIE_NO_ERROR;
        case ATTR_MAX_ENTRY_LENGTH:
            if (auto* edit = qobject_cast<QuorelLineEdit*>(widget)) {
                edit->setEntryLimit(value);  // negative: no limit
                return UIE_NO_ERROR;
            }
            return UIE_BAD_ATTRIBUTE;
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
    });
}

int SetCtrlAttribute(int panel, int control, UiAttribute attribute, const char* text)
{
    // The lambda captures the pointer and not the characters, which is enough because it runs
    // before this function returns.
    return WithControl(panel, control, [=](QWidget* widget) -> int {
        switch (attribute) {
        case ATTR_LABEL_TEXT:
            return SetLabel(panel, control, widget, toolkit::FromProgram(text));
        case ATTR_CTRL_VAL:
            return SetCtrlVal(panel, control, text);
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

int GetCtrlAttribute(int panel, int control, UiAttribute attribute, int* value)
{
    // Diverted before the control is looked up here: GetCtrlVal does its own lookup, and its null
    // and no-value checks apply to this route too.
    if (attribute == ATTR_CTRL_VAL)
        return GetCtrlVal(panel, control, value);
    return WithControl(panel, control, [=](QWidget* widget) -> int {
        if (!value)
            return UIE_BAD_ATTRIBUTE;
        auto* led = qobject_cast<QuorelLed*>(widget);
        switch (attribute) {
        // isEnabled() also takes the parents into account, so a control inside a disabled
        // container reads as dimmed.
        case ATTR_DIMMED:
            *value = widget->isEnabled() ? 0 : 1;
            return UIE_NO_ERROR;
        // isHidden() reports the control's own state. isVisible() would be false for every control
        // of a panel that is not on screen, whatever the program had set.
        case ATTR_VISIBLE:
            *value = widget->isHidden() ? 0 : 1;
            return UIE_NO_ERROR;
        case ATTR_ON_COLOR:
        case ATTR_OFF_COLOR:
            if (!led)
                return UIE_BAD_ATTRIBUTE;
            *value = toolkit::RgbOf(attribute == ATTR_ON_COLOR ? led->onColor() : led->offColor());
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
            if (auto* edit = qobject_cast<QuorelLineEdit*>(widget)) {
                *value = edit->entryLimit();
                return UIE_NO_ERROR;
            }
            return UIE_BAD_ATTRIBUTE;
        case ATTR_NO_VALUE:
            // The class has to be tested first: HasNoValue answers false for other controls too,
            // which would read as a valid 0 instead of an unsupported attribute.
            if (!qobject_cast<QuorelSpinBox*>(widget) && !qobject_cast<QuorelDoubleSpinBox*>(widget))
                return UIE_BAD_ATTRIBUTE;
            *value = HasNoValue(widget) ? 1 : 0;
            return UIE_NO_ERROR;
        default:
            return UIE_BAD_ATTRIBUTE;
        }
    });
}

int GetCtrlAttribute(int panel, int control, UiAttribute attribute, char* buffer, std::size_t size)
{
    return WithControl(panel, control, [=](QWidget* widget) -> int {
        // Needed for the label case, because CopyText ignores a null buffer silently and the call
        // would report success.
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
    });
}

// ---- list boxes ---------------------------------------------------------------------------

int ClearListCtrl(int panel, int control)
{
    // Afterwards the list has no current item: GetCtrlIndex gives -1 and GetCtrlVal an error until
    // an item is inserted. Signals are blocked so that the loss of the selection is not announced.
    return WithControl<QListWidget>(panel, control, [](QListWidget* list) -> int {
        const QSignalBlocker blocker(list);
        list->clear();
        return UIE_NO_ERROR;
    });
}

int InsertListItem(int panel, int control, int index, const char* label, int value)
{
    return WithControl<QListWidget>(panel, control, [=](QListWidget* list) -> int {
        // Both -1 and the item count append; smaller indexes insert before that row. A list of
        // three items thus accepts -1 to 3. The test precedes the allocation, so a refused call
        // leaves no item behind.
        if (index < -1 || index > list->count())
            return UIE_BAD_ATTRIBUTE;
        auto* item = new QListWidgetItem(toolkit::FromProgram(label));
        // The value lives in the item itself and moves with it when later insertions shift the
        // rows. SetCtrlVal and GetCtrlVal use this same role.
        item->setData(Qt::UserRole, value);
        const QSignalBlocker blocker(list);
        // The list takes ownership of the item here and deletes it when it is cleared or
        // destroyed.
        list->insertItem(index < 0 ? list->count() : index, item);
        // A list with items always has a current item.
        if (list->currentRow() < 0)
            list->setCurrentRow(0);
        return UIE_NO_ERROR;
    });
}

int GetNumListItems(int panel, int control, int* count)
{
    return WithControl<QListWidget>(panel, control, [count](QListWidget* list) -> int {
        if (!count)
            return UIE_BAD_ATTRIBUTE;
        *count = list->count();
        return UIE_NO_ERROR;
    });
}

// An empty list is not an error here: the index is -1 and the call succeeds, whereas reading the
// value of such a list fails.
int GetCtrlIndex(int panel, int control, int* index)
{
    return WithControl<QListWidget>(panel, control, [index](QListWidget* list) -> int {
        if (!index)
            return UIE_BAD_ATTRIBUTE;
        *index = list->count() > 0 ? list->currentRow() : -1;
        return UIE_NO_ERROR;
    });
}

int SetCtrlIndex(int panel, int control, int index)
{
    return WithControl<QListWidget>(panel, control, [index](QListWidget* list) -> int {
        // Qt would accept -1 and clear the selection. Refusing it keeps the rule set by
        // InsertListItem, that a list with items has a current one. In an empty list every index
        // is refused.
        if (index < 0 || index >= list->count())
            return UIE_BAD_ATTRIBUTE;
        const QSignalBlocker blocker(list);
        list->setCurrentRow(index);
        return UIE_NO_ERROR;
    });
}
