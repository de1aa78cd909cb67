#include "ui/line_edit.h"

#include "ui/toolkit_internal.h"

#include <QSignalBlocker>

#include <algorithm>

namespace {

// QLineEdit's own "no limit".
constexpr int NO_ENTRY_LIMIT = 32767;

}  // namespace

QuorelLineEdit::QuorelLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (text() == settled_)
            return;
        settled_ = text();
        emit committed();
    });
    connect(this, &QLineEdit::textEdited, this, [this] { fitLengthLimit(); });
}

void QuorelLineEdit::writeText(const char* text)
{
    written_ = QByteArray(text ? text : "");
    const QString shown = toolkit::FromProgram(text);
    settled_ = shown;
    // The poll step writes the same text again and again: text already
    // shown is left alone, so the field is not repainted.
    if (this->text() == shown)
        return;
    const QSignalBlocker blocker(this);
    setMaxLength(std::max(entryLimit_, static_cast<int>(shown.size())));
    setText(shown);
}

QByteArray QuorelLineEdit::value() const { return toolkit::WrittenOrShown(written_, text()); }

void QuorelLineEdit::setEntryLimit(int limit)
{
    entryLimit_ = limit < 0 ? NO_ENTRY_LIMIT : std::min(limit, NO_ENTRY_LIMIT);
    fitLengthLimit();
}

// Qt's limit is the entry limit, or the length of a longer text shown, so
// that a longer text is neither cut nor lengthened.
void QuorelLineEdit::fitLengthLimit()
{
    const int fit = std::max(entryLimit_, static_cast<int>(text().size()));
    if (fit == maxLength())
        return;
    const int cursor = cursorPosition();
    const QSignalBlocker blocker(this);
    setMaxLength(fit);
    setCursorPosition(cursor);
}
