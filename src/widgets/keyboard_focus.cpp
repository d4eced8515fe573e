/*
 * Stateless helpers that sort focus reasons and key presses and draw the focus outline.
 */
#include "widgets/keyboard_focus.h"

#include "widgets/theme/qovi_theme.h"

#include <QKeyEvent>
#include <QPainter>

bool keyboardFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool isActivationKey(const QKeyEvent *event)
{
    const int key = event->key();
    return !event->isAutoRepeat() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, bool onAccent)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(onAccent ? QoviColors::goldLight : QoviColors::accent), 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 px pen covers 1 px on either side of its path, so the path moves in by 1 px: a 100 by 40
    // `rect` gives a 98 by 38 path.
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    // A negative radius becomes half the path's height.
    const qreal r = radius < 0 ? ring.height() / 2 : radius;
    painter.drawRoundedRect(ring, r, r);
    painter.restore();
}
