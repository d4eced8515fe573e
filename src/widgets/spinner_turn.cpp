/*
 * Turns an endless 0 to 1 animation into spinner steps, storing the progress before calling back
 * so that a repaint reads the new value. Both setWanted() and the gate's callback lead to
 * update(), the one place that starts or stops the animation.
 */
#include "widgets/spinner_turn.h"

#include "widgets/animation_gate.h"

#include <QPainter>
#include <QVariantAnimation>

SpinnerTurn::SpinnerTurn(QWidget *widget, std::function<void()> onStep, bool wanted)
    : QObject(widget)
    , m_wanted(wanted)
    , m_anim(new QVariantAnimation(this))
{
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(kPeriodMs);
    m_anim->setLoopCount(-1);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this, onStep = std::move(onStep)](const QVariant &v) {
        m_turn = v.toReal();
        if (onStep)
            onStep();
    });
    m_gate = new AnimationGate(widget, [this](bool) { update(); });
}

void SpinnerTurn::setWanted(bool wanted)
{
    m_wanted = wanted;
    update();
}

bool SpinnerTurn::running() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void SpinnerTurn::update()
{
    const bool run = m_wanted && m_gate->open();
    if (run && !running())
        m_anim->start();
    else if (!run)
        m_anim->stop();
}

void SpinnerTurn::paint(QPainter &painter, const QRectF &ring, const QColor &color, qreal stroke, qreal turn)
{
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counterclockwise; the minus sign makes the ring
    // turn clockwise. A turn of 0.25 starts at -1440, that is -90 degrees.
    painter.drawArc(ring, int(-turn * 360 * 16), 270 * 16);
}
