#include "ui/spin_boxes.h"

namespace {

// True when the box already shows `formatted`, the text writing `value`
// would show; the write is then left out, so the box is not repainted.
// Comparing the text (not the value) keeps a write that must replace text
// the operator typed but has not committed, and covers rounding to the
// box's decimals.
template <typename Box, typename T>
bool AlreadyShows(const Box* box, T value, const QString& formatted)
{
    if (!box->specialValueText().isEmpty() && value == box->minimum())
        return box->text() == box->specialValueText();
    return box->text() == box->prefix() + formatted + box->suffix();
}

// Steps that start from "---" jump to the look's first value; steps after
// text the operator typed over "---" go from that text, as usual.
template <typename Box>
bool StepsFromNoValue(const Box* box)
{
    return !box->isReadOnly() && box->text() == box->specialValueText();
}

}  // namespace

// ---- integer ---------------------------------------------------------------

QuorelSpinBox::QuorelSpinBox(QWidget* parent) : QSpinBox(parent)
{
    // Values written by the program come with signals blocked, so a change
    // seen here is the operator's: typed, or stepped.
    connect(this, &QSpinBox::valueChanged, this, [this] { look_.clear(this); });
}

void QuorelSpinBox::setNoValue(bool on)
{
    if (on) {
        look_.show(this);
    } else if (look_.shown()) {
        look_.clear(this);
        writeValue(look_.heldValue());
    }
}

void QuorelSpinBox::writeValue(int value)
{
    look_.clear(this);
    if (AlreadyShows(this, value, textFromValue(value)))
        return;
    const QSignalBlocker blocker(this);
    setValue(value);
}

void QuorelSpinBox::stepBy(int steps)
{
    if (look_.shown() && StepsFromNoValue(this)) {
        setValue(look_.firstStep(this));  // the change ends the look
        selectAll();
        return;
    }
    QSpinBox::stepBy(steps);
}

QAbstractSpinBox::StepEnabled QuorelSpinBox::stepEnabled() const
{
    // At the sentinel Qt would allow only upward steps.
    if (look_.shown() && !isReadOnly())
        return StepUpEnabled | StepDownEnabled;
    return QSpinBox::stepEnabled();
}

// ---- double ----------------------------------------------------------------

QuorelDoubleSpinBox::QuorelDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] { look_.clear(this); });
}

void QuorelDoubleSpinBox::setNoValue(bool on)
{
    if (on) {
        look_.show(this);
    } else if (look_.shown()) {
        look_.clear(this);
        writeValue(look_.heldValue());
    }
}

void QuorelDoubleSpinBox::writeValue(double value)
{
    look_.clear(this);
    if (AlreadyShows(this, value, textFromValue(value)))
        return;
    const QSignalBlocker blocker(this);
    setValue(value);
}

void QuorelDoubleSpinBox::stepBy(int steps)
{
    if (look_.shown() && StepsFromNoValue(this)) {
        setValue(look_.firstStep(this));
        selectAll();
        return;
    }
    QDoubleSpinBox::stepBy(steps);
}

QAbstractSpinBox::StepEnabled QuorelDoubleSpinBox::stepEnabled() const
{
    if (look_.shown() && !isReadOnly())
        return StepUpEnabled | StepDownEnabled;
    return QDoubleSpinBox::stepEnabled();
}
