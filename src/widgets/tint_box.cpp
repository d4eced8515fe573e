/*
 * Draws a rounded, filled and bordered box through one static painting function, which the
 * widget's own paint event calls with its stored colours.
 */
#include "widgets/tint_box.h"

#include <QPainter>

TintBox::TintBox(QColor fill, QColor border, qreal radius, QWidget *parent, qreal borderWidth)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_border(std::move(border))
    , m_radius(radius)
    , m_borderWidth(borderWidth)
{
}

void TintBox::setColors(QColor fill, QColor border, qreal borderWidth)
{
    m_fill = std::move(fill);
    m_border = std::move(border);
    m_borderWidth = borderWidth;
    update();
}

TintBox::TintBox(const QoviTint &tint, qreal radius, QWidget *parent)
    : TintBox(tint.fill, tint.border, radius, parent)
{
}

void TintBox::paint(QPainter &painter, const QRectF &rect, const QBrush &fill, const QColor &border, qreal radius,
                    qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so insetting by half its width keeps the stroke inside rect: width
    // 1 moves each side in by 0.5.
    const qreal inset = borderWidth / 2;
    const QRectF box = rect.adjusted(inset, inset, -inset, -inset);
    // Taken from the inset height: rect height 41 with border 1 gives box height 40 and radius 20.
    const qreal r = radius < 0 ? box.height() / 2 : radius;
    painter.setPen(border.alpha() && borderWidth > 0 ? QPen(border, borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, r, r);
    painter.restore();
}

void TintBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, rect(), m_fill, m_border, m_radius, m_borderWidth);
}
