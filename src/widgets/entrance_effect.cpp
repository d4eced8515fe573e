/*
 * Holds an opacity, offset and scale, and applies them to a pixmap of the source. set() stores the
 * values, then switches the effect on or off and refreshes the bounds that boundingRectFor derives
 * from them.
 */
#include "widgets/entrance_effect.h"

#include <QPainter>
#include <QPixmap>

void EntranceEffect::set(qreal opacity, QPointF offset, qreal scale)
{
    m_opacity = opacity;
    m_offset = offset;
    m_scale = scale;
    // Off only when all three values are at rest; a scale of 1.04 alone keeps it on.
    setEnabled(!(qFuzzyCompare(opacity, 1.0) && offset.isNull() && qFuzzyCompare(scale, 1.0)));
    updateBoundingRect();
    update();
}

void EntranceEffect::setContentInset(QMargins inset)
{
    m_inset = inset;
    updateBoundingRect();
}

QRectF EntranceEffect::boundingRectFor(const QRectF &rect) const
{
    // Grown about the centre when drawn larger (a hovered element), moved by the offset.
    const QPointF c = rect.center();
    // A shrunken source keeps its full-size bounds. With width 100, inset 2 and scale 1.04, the
    // content 2..98 grows to 0.08..99.92, aligned to 0..100.
    const qreal s = qMax<qreal>(1.0, m_scale);
    const QRectF content = rect.marginsRemoved(QMarginsF(m_inset));
    const QRectF scaled = QRectF(c + (content.topLeft() - c) * s, c + (content.bottomRight() - c) * s).toAlignedRect();
    return scaled.translated(m_offset).united(scaled);
}

void EntranceEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (pixmap.isNull())
        return;
    const QSizeF logical = pixmap.deviceIndependentSize();
    const QPointF centre = QPointF(offset) + QPointF(logical.width() / 2, logical.height() / 2);
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Points pass through these steps in reverse: centre to origin, scale, then back plus the
    // offset, which is therefore not scaled itself.
    painter->translate(centre + m_offset);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
