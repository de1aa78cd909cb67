// The numeric controls. The loader creates them for the widget classes
// QSpinBox and QDoubleSpinBox in the forms; they add a "no value" look
// (ATTR_NO_VALUE) to Qt's spin boxes.
//
// No value: the control shows "---" in place of a number and stays enabled
// and editable. It is the spin box's special value text, standing for a
// sentinel one step below the real minimum while the look lasts. Any value
// that comes after it ends the look: one written by the program, one typed
// by the operator, or the operator's first arrow step, which lands on 0 when
// the range holds 0 and on the minimum otherwise (rather than one step above
// a sentinel nobody can see). A screen reader hears "no reading" as the
// control's description.
#pragma once

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QString>

#include <limits>

// The look's state and the spin box settings it borrows; T is the value type
// (int or double) of spin box class Spin.
template <typename Spin, typename T>
class NoValueLook {
public:
    bool shown() const { return shown_; }

    void show(Spin* spin)
    {
        if (shown_)
            return;
        // Written by the program: no signal, so no commit.
        const QSignalBlocker blocker(spin);
        realMinimum_ = spin->minimum();
        heldValue_ = spin->value();
        heldSpecialText_ = spin->specialValueText();
        heldDescription_ = spin->accessibleDescription();
        spin->setMinimum(Below(realMinimum_, spin->singleStep()));
        spin->setSpecialValueText(QStringLiteral("---"));
        spin->setValue(spin->minimum());
        spin->setAccessibleDescription(QStringLiteral("no reading"));
        shown_ = true;
    }

    // Back to numbers; a value still at the sentinel becomes the minimum.
    void clear(Spin* spin)
    {
        if (!shown_)
            return;
        shown_ = false;
        const QSignalBlocker blocker(spin);
        spin->setSpecialValueText(heldSpecialText_);
        spin->setAccessibleDescription(heldDescription_);
        spin->setMinimum(realMinimum_);
    }

    // The value the control held before the look.
    T heldValue() const { return heldValue_; }

    // Where the operator's first step from "---" lands.
    T firstStep(const Spin* spin) const
    {
        const T zero{};
        return realMinimum_ <= zero && zero <= spin->maximum() ? zero : realMinimum_;
    }

private:
    static T Below(T minimum, T step)
    {
        if (!(step > T{}))
            step = T{1};
        if (minimum < std::numeric_limits<T>::lowest() + step)
            return std::numeric_limits<T>::lowest();  // no room: the minimum itself stands for "---"
        return minimum - step;
    }

    bool shown_ = false;
    T realMinimum_{};
    T heldValue_{};
    QString heldSpecialText_;
    QString heldDescription_;
};

class QuorelSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit QuorelSpinBox(QWidget* parent = nullptr);

    bool hasNoValue() const { return look_.shown(); }
    // on: shows "---"; off: shows the value held before.
    void setNoValue(bool on);
    // Shows `value`; also ends the no-value look. Emits no signal.
    void writeValue(int value);

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    NoValueLook<QSpinBox, int> look_;
};

class QuorelDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit QuorelDoubleSpinBox(QWidget* parent = nullptr);

    bool hasNoValue() const { return look_.shown(); }
    void setNoValue(bool on);
    void writeValue(double value);

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    NoValueLook<QDoubleSpinBox, double> look_;
};
