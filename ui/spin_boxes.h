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
// control's description, in the current language.
//
// A value the program writes outside the range is not pulled into it: the
// control shows that number in the same look (the operator sees what the
// instrument reports, and reading the control fails as for "---", so the
// number is never sent back as if chosen); the first arrow step lands on the
// nearest end of the range. Not-a-number shows "---".
#pragma once

#include "ui/texts.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

// The look's state and the spin box settings it borrows, and what the two
// numeric controls do alike; T is the value type (int or double) of spin
// box class Spin.
template <typename Spin, typename T>
class NoValueLook {
public:
    bool shown() const { return shown_; }

    // ATTR_NO_VALUE: on shows "---"; off shows the value held before.
    // `format` gives the text the box shows for a value.
    template <typename Format>
    void setNoValue(Spin* spin, bool on, Format format)
    {
        if (on) {
            show(spin, QStringLiteral("---"), NO_READING_DESCRIPTION, ZeroOrMinimum(spin));
        } else if (shown_) {
            clear(spin);
            write(spin, heldValue_, format);
        }
    }

    // A value written by the program. Emits no signal.
    template <typename Format>
    void write(Spin* spin, T value, Format format)
    {
        const T minimum = shown_ ? realMinimum_ : spin->minimum();
        if (IsNan(value)) {
            show(spin, QStringLiteral("---"), NO_READING_DESCRIPTION, ZeroOrMinimum(spin));
            return;
        }
        const QString formatted = format(value);
        if (value < minimum || value > spin->maximum()) {
            show(spin, spin->prefix() + formatted + spin->suffix(), OUT_OF_RANGE_DESCRIPTION,
                 std::clamp(value, minimum, spin->maximum()));
            return;
        }
        clear(spin);
        if (AlreadyShows(spin, value, formatted))
            return;
        const QSignalBlocker blocker(spin);
        spin->setValue(value);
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

    // The description follows the current language.
    void retranslate(Spin* spin) const
    {
        if (shown_)
            spin->setAccessibleDescription(QString::fromUtf8(description_->InCurrent()));
    }

    // The operator's first step from the look lands on its landing value.
    // Steps after text the operator typed over it go from that text, as
    // usual. True when the step was taken here.
    bool stepFromLook(Spin* spin)
    {
        if (!shown_ || spin->isReadOnly() || spin->text() != spin->specialValueText())
            return false;
        spin->setValue(landing_);  // the change ends the look
        spin->selectAll();
        return true;
    }

    // At the sentinel Qt would allow only upward steps.
    bool stepsBothWays(const Spin* spin) const { return shown_ && !spin->isReadOnly(); }

private:
    void show(Spin* spin, const QString& text, const LocalText& description, T landing)
    {
        // Written by the program: no signal, so no commit.
        const QSignalBlocker blocker(spin);
        if (!shown_) {
            realMinimum_ = spin->minimum();
            heldValue_ = spin->value();
            heldSpecialText_ = spin->specialValueText();
            heldDescription_ = spin->accessibleDescription();
            spin->setMinimum(Below(realMinimum_, spin->singleStep()));
            shown_ = true;
        }
        spin->setSpecialValueText(text);
        spin->setValue(spin->minimum());
        description_ = &description;
        landing_ = landing;
        retranslate(spin);
    }

    T ZeroOrMinimum(const Spin* spin) const
    {
        const T minimum = shown_ ? realMinimum_ : spin->minimum();
        const T zero{};
        return minimum <= zero && zero <= spin->maximum() ? zero : minimum;
    }

    // True when the box already shows `formatted`, the text writing `value`
    // would show; the write is then left out, so the box is not repainted.
    // Comparing the text (not the value) keeps a write that must replace
    // text the operator typed but has not committed, and covers rounding to
    // the box's decimals.
    static bool AlreadyShows(const Spin* spin, T value, const QString& formatted)
    {
        if (!spin->specialValueText().isEmpty() && value == spin->minimum())
            return spin->text() == spin->specialValueText();
        return spin->text() == spin->prefix() + formatted + spin->suffix();
    }

    static T Below(T minimum, T step)
    {
        if (!(step > T{}))
            step = T{1};
        if (minimum < std::numeric_limits<T>::lowest() + step)
            return std::numeric_limits<T>::lowest();  // no room: the minimum itself stands for "---"
        return minimum - step;
    }

    static bool IsNan(T value)
    {
        if constexpr (std::is_floating_point_v<T>)
            return std::isnan(value);
        return false;
    }

    bool shown_ = false;
    T realMinimum_{};
    T heldValue_{};
    T landing_{};
    const LocalText* description_ = &NO_READING_DESCRIPTION;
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
    // The accessible description follows the current language.
    void retranslate() { look_.retranslate(this); }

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
    void retranslate() { look_.retranslate(this); }

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    NoValueLook<QDoubleSpinBox, double> look_;
};
