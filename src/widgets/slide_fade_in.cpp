/*
 * Plays an entrance on one child widget: it starts faded, offset and scaled, then settles so that
 * it fills this holder. A single progress value from 0 to 1 drives it; animation ticks, resizes
 * and replays all go through apply(), which sets the effect and the child's geometry together. The
 * holder has no layout, so it copies the child's size policy and limits and forwards its size
 * hints to let the surrounding layout treat it like the child.
 */
#include "widgets/slide_fade_in.h"

#include "widgets/entrance_effect.h"

#include <QEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>

SlideFadeIn::SlideFadeIn(QWidget *child, QPointF fromFraction, int delayMs, int durationMs, QWidget *parent)
    : SlideFadeIn(child, Entrance{fromFraction, delayMs, durationMs}, parent)
{
}

SlideFadeIn::SlideFadeIn(QWidget *child, const Entrance &entrance, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_entrance(entrance)
    , m_anim(new QVariantAnimation(this))
{
    child->setParent(this);
    child->installEventFilter(this);
    setSizePolicy(child->sizePolicy());
    setMinimumSize(child->minimumSize());
    setMaximumSize(child->maximumSize());
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(entrance.durationMs);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { apply(v.toReal()); });
    connect(m_anim, &QVariantAnimation::finished, this, [this] { apply(1.0); });
    // Puts the child in its starting pose right away, so that it isn't seen at rest during the
    // delay.
    apply(0.0);
    if (!entrance.onFirstShow)
        start(entrance.delayMs);
}

void SlideFadeIn::start(int delayMs)
{
    // Set when the delay begins, not when the animation does: a hide and show during the delay
    // must not schedule a second start.
    m_started = true;
    QTimer::singleShot(delayMs, this, [this] { m_anim->start(); });
}

void SlideFadeIn::replay()
{
    m_started = true;
    m_anim->stop();
    apply(0.0);
    m_anim->start();
}

void SlideFadeIn::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started)
        start(m_entrance.delayMs);
}

void SlideFadeIn::apply(qreal t)
{
    m_t = t;
    if (!m_child)
        return;
    if (t >= 1.0) {
        // At rest the element draws directly, without an offscreen pass.
        if (m_effect) {
            // Qt deletes the installed effect here, so the raw pointer has to be cleared with it.
            m_child->setGraphicsEffect(nullptr);
            m_effect = nullptr;
        }
    } else {
        if (!m_effect) {
            m_effect = new EntranceEffect(m_child);
            m_child->setGraphicsEffect(m_effect);
        }
        // With OutCubic, t = 0.5 gives 0.875; from a scale of 0.9 the child is then drawn at 0.9 +
        // 0.1 * 0.875 = 0.9875.
        const qreal grow = QEasingCurve(m_entrance.motion).valueForProgress(t);
        m_effect->set(QEasingCurve(m_entrance.fade).valueForProgress(t), QPointF(),
                      m_entrance.fromScale + (1.0 - m_entrance.fromScale) * grow);
    }
    // The share of the offset still left: 1 at the start, 0 at rest. For {0, 0.1} in a holder 400
    // px high, the child sits 40 px low at t = 0 and 5 px low at t = 0.5 with OutCubic.
    const qreal k = 1.0 - QEasingCurve(m_entrance.motion).valueForProgress(t);
    m_child->setGeometry(qRound(m_entrance.fromFraction.x() * width() * k),
                         qRound(m_entrance.fromFraction.y() * height() * k), width(), height());
}

QSize SlideFadeIn::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize();
}

QSize SlideFadeIn::minimumSizeHint() const
{
    return m_child ? m_child->minimumSizeHint() : QSize();
}

bool SlideFadeIn::hasHeightForWidth() const
{
    return m_child && m_child->hasHeightForWidth();
}

int SlideFadeIn::heightForWidth(int width) const
{
    return m_child ? m_child->heightForWidth(width) : -1;
}

void SlideFadeIn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The offset is a fraction of the size, so the same progress needs new pixels.
    apply(m_t);
}

bool SlideFadeIn::event(QEvent *event)
{
    // An element without a layout of its own asks its parent, this holder, to lay out again.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

bool SlideFadeIn::eventFilter(QObject *watched, QEvent *event)
{
    // The element's size wishes are the holder's, also while the page is hidden.
    if (watched == m_child && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}
