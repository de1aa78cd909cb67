/*
 * The integer and the double box work alike: each leaves the "no value" look and the program's
 * writes to its look_ member, and clears the look when valueChanged arrives. Stepping asks look_
 * first and falls back to Qt's own behaviour.
 */
#include "ui/spin_boxes.h"

// Values written by the program come with signals blocked, so a change seen
// by the valueChanged connections is the operator's: typed, or stepped.

// ---- integer ---------------------------------------------------------------

QuorelSpinBox::QuorelSpinBox(QWidget* parent) : QSpinBox(parent)
{
    connect(this, &QSpinBox::valueChanged, this, [this] { look_.clear(this); });
}

void QuorelSpinBox::setNoValue(bool on)
{
    // textFromValue is protected in QSpinBox, so look_ gets it wrapped in a lambda.
    look_.setNoValue(this, on, [this](int value) { return textFromValue(value); });
}

void QuorelSpinBox::writeValue(int value)
{
    look_.write(this, value, [this](int shown) { return textFromValue(shown); });
}

void QuorelSpinBox::stepBy(int steps)
{
    // True means look_ has dealt with the step; stepping again would move the value as well.
    if (!look_.stepFromLook(this))
        QSpinBox::stepBy(steps);
}

QAbstractSpinBox::StepEnabled QuorelSpinBox::stepEnabled() const
{
    return look_.stepsBothWays(this) ? StepUpEnabled | StepDownEnabled : QSpinBox::stepEnabled();
}

// ---- double ----------------------------------------------------------------

QuorelDoubleSpinBox::QuorelDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] { look_.clear(this); });
}

void QuorelDoubleSpinBox::setNoValue(bool on)
{
    look_.setNoValue(this, on, [this](double value) { return textFromValue(value); });
}

void QuorelDoubleSpinBox::writeValue(double value)
{
    look_.write(this, value, [this](double shown) { return textFromValue(shown); });
}

void QuorelDoubleSpinBox::stepBy(int steps)
{
    if (!look_.stepFromLook(this))
        QDoubleSpinBox::stepBy(steps);
}

QAbstractSpinBox::StepEnabled QuorelDoubleSpinBox::stepEnabled() const
{
    // Qt alone would offer only down at the maximum, say at 10 in a range of 0 to 10 without
    // wrapping.
    return look_.stepsBothWays(this) ? StepUpEnabled | StepDownEnabled : QDoubleSpinBox::stepEnabled();
}
