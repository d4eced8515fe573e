#include "widgets/slide_fade_in.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>

SlideFadeIn::SlideFadeIn(QWidget *child, QPointF fromFraction, int delayMs, int durationMs, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_from(fromFraction)
    , m_anim(new QVariantAnimation(this))
{
    child->setParent(this);
    child->installEventFilter(this);
    setSizePolicy(child->sizePolicy());
    m_fade = new QGraphicsOpacityEffect(child);
    child->setGraphicsEffect(m_fade);
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(durationMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { apply(v.toReal()); });
    connect(m_anim, &QVariantAnimation::finished, this, [this] { apply(1.0); });
    apply(0.0);
    QTimer::singleShot(delayMs, this, [this] { m_anim->start(); });
}

void SlideFadeIn::apply(qreal t)
{
    m_t = t;
    if (!m_child)
        return;
    if (t >= 1.0 && m_fade) {
        // At rest the element draws directly, without an offscreen pass.
        m_child->setGraphicsEffect(nullptr);
        m_fade = nullptr;
    } else if (m_fade) {
        m_fade->setOpacity(t);
    }
    const qreal k = 1.0 - t;
    m_child->setGeometry(qRound(m_from.x() * width() * k), qRound(m_from.y() * height() * k), width(), height());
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
    apply(m_t);
}

bool SlideFadeIn::eventFilter(QObject *watched, QEvent *event)
{
    // The element's size wishes are the holder's, also while the page is hidden.
    if (watched == m_child && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}
