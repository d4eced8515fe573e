#pragma once

#include <QGraphicsEffect>
#include <QMargins>
#include <QPointF>

// Draws its widget faded, shifted and scaled about its centre: entrances and the hover growth of
// HoverTap. Switched off at rest, so that a resting element costs no offscreen pass.
class EntranceEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;

    void set(qreal opacity, QPointF offset, qreal scale = 1.0);
    qreal opacity() const { return m_opacity; }
    // The transparent border of the source around what it actually draws; the painted bounds
    // leave it out.
    void setContentInset(QMargins inset);
    // What the effect paints, in the source's coordinates.
    QRectF paintedRect() const { return boundingRectFor(QRectF(sourceBoundingRect(Qt::LogicalCoordinates))); }

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    qreal m_opacity = 1.0;
    QPointF m_offset;
    qreal m_scale = 1.0;
    QMargins m_inset;
};
