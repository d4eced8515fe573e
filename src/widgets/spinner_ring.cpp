/*
 * Paints an arc at the progress held by its SpinnerTurn, whose every step schedules a repaint.
 */
#include "widgets/spinner_ring.h"

#include "widgets/spinner_turn.h"

#include <QPainter>

SpinnerRing::SpinnerRing(int size, QColor color, qreal stroke, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_stroke(stroke)
    , m_turn(new SpinnerTurn(this, [this] { update(); }))
{
    setFixedSize(size, size);
}

void SpinnerRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the arc's line, so half of it needs room: a stroke of 2 insets by 1.5 px.
    const qreal inset = m_stroke / 2 + 0.5;
    SpinnerTurn::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_color, m_stroke, m_turn->turn());
}

bool SpinnerRing::spinning() const
{
    return m_turn->running();
}
