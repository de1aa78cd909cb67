#include "ui/led_widget.h"

#include "ui/texts.h"

#include <QPainter>

QuorelLed::QuorelLed(QWidget* parent) : QWidget(parent)
{
    retranslate();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Each setter repaints only on a change: the poll step writes the same
// state again and again.
void QuorelLed::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    retranslate();
    update();
}

void QuorelLed::retranslate()
{
    setAccessibleDescription(QString::fromUtf8((on_ ? LED_ON_DESCRIPTION : LED_OFF_DESCRIPTION).InCurrent()));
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

namespace {

// Room around the lamp for the focus ring: a gap and the ring's pen.
constexpr int RING_ROOM = 3;
constexpr double RING_WIDTH = 2.0;

}  // namespace

// A 16-pixel lamp with room for the focus ring.
QSize QuorelLed::sizeHint() const { return QSize(16 + 2 * RING_ROOM, 16 + 2 * RING_ROOM); }

void QuorelLed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = qMax(qMin(width(), height()) - 2 * RING_ROOM, 4);
    const QRectF lamp((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1.0));
    painter.setBrush(on_ ? onColor_ : offColor_);
    painter.drawEllipse(lamp);
    // The LED takes the keyboard focus (so a screen reader can read it);
    // a ring in the highlight colour shows where the focus is.
    if (hasFocus()) {
        const double offset = RING_ROOM - RING_WIDTH / 2.0;
        painter.setPen(QPen(palette().color(QPalette::Highlight), RING_WIDTH));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(lamp.adjusted(-offset, -offset, offset, offset));
    }
}
