#include "ui/led_widget.h"

#include <QPainter>

QuorelLed::QuorelLed(QWidget* parent) : QWidget(parent)
{
    setAccessibleDescription(QStringLiteral("off"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Each setter repaints only on a change: the poll step writes the same
// state again and again.
void QuorelLed::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
    update();
}

void QuorelLed::setOnColor(const QColor& color)
{
    if (color == onColor_)
        return;
    onColor_ = color;
    update();
}

void QuorelLed::setOffColor(const QColor& color)
{
    if (color == offColor_)
        return;
    offColor_ = color;
    update();
}

QSize QuorelLed::sizeHint() const { return QSize(18, 18); }

void QuorelLed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height()) - 2;
    const QRectF lamp((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1.0));
    painter.setBrush(on_ ? onColor_ : offColor_);
    painter.drawEllipse(lamp);
}
