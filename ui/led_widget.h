// The LED control: a round lamp drawn in its on or off colour. The loader
// creates it for the widget class name "QuorelLed" in the forms.
#pragma once

#include <QColor>
#include <QWidget>

class QuorelLed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn WRITE setOn)
    Q_PROPERTY(QColor onColor READ onColor WRITE setOnColor)
    Q_PROPERTY(QColor offColor READ offColor WRITE setOffColor)

public:
    explicit QuorelLed(QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    // Also tells a screen reader: the accessible description is "on" or
    // "off", in the current language.
    void setOn(bool on);
    // The description follows the current language.
    void retranslate();
    QColor onColor() const { return onColor_; }
    void setOnColor(const QColor& color);
    QColor offColor() const { return offColor_; }
    void setOffColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
    QColor onColor_{0x00, 0xF0, 0x00};
    QColor offColor_{0x20, 0x20, 0x20};
};
