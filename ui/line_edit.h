// The string control. The loader creates it for the widget class QLineEdit
// in the forms.
//
// Text the program writes is shown whole: the entry limit (the form's
// maxLength, ATTR_MAX_ENTRY_LENGTH) bounds what the operator types, never
// what the instrument reports, so no value is cut out of the operator's
// sight and then written back. A field that shows more than the limit
// takes no further characters and shrinks back to the limit as the operator
// deletes.
//
// The text the program wrote is also kept byte for byte, for reading it
// back while the operator has not changed it (instrument text need not be
// UTF-8).
#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>

class QuorelLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit QuorelLineEdit(QWidget* parent = nullptr);

    // Shows `text` (NUL-terminated, any bytes) whole; emits no signal.
    void writeText(const char* text);
    // The bytes written while the field still shows them, else the UTF-8 of
    // what it shows.
    QByteArray value() const;

    // Characters the operator may type; negative: no limit.
    void setEntryLimit(int limit);
    int entryLimit() const { return entryLimit_; }

signals:
    // Enter, or leaving the field, with text other than the program wrote
    // or the last commit left, however it came there (typing, pasting, an
    // assistive tool setting the text).
    void committed();

private:
    void fitLengthLimit();

    QByteArray written_;  // as the program passed it
    QString settled_;     // the text last written or committed
    int entryLimit_ = 32767;
};
