#include "widgets/hover_tap.h"

#include <QEnterEvent>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

// Draws the element scaled about its centre; switched off at scale 1 so that a resting element
// costs no offscreen pass.
class ScaleEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    void setScale(qreal scale)
    {
        m_scale = scale;
        setEnabled(!qFuzzyCompare(scale, 1.0));
        updateBoundingRect();
        update();
    }

    QRectF boundingRectFor(const QRectF &rect) const override
    {
        const QPointF c = rect.center();
        const qreal s = qMax<qreal>(1.0, m_scale);
        return QRectF(c.x() - rect.width() * s / 2, c.y() - rect.height() * s / 2, rect.width() * s, rect.height() * s)
            .toAlignedRect();
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
        if (pixmap.isNull())
            return;
        const QSizeF logical = pixmap.deviceIndependentSize();
        const QPointF centre = QPointF(offset) + QPointF(logical.width() / 2, logical.height() / 2);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(centre);
        painter->scale(m_scale, m_scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    qreal m_scale = 1.0;
};

HoverTap::HoverTap(QWidget *child, std::function<void()> onTap, qreal hoverScale, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_hoverScale(hoverScale)
    , m_anim(new QVariantAnimation(this))
    , m_effect(new ScaleEffect(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    m_effect->setEnabled(false);
    setGraphicsEffect(m_effect);
    m_anim->setDuration(kScaleMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { applyScale(v.toReal()); });
    setOnTap(std::move(onTap));
}

void HoverTap::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    setAttribute(Qt::WA_Hover, bool(m_onTap));
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        // Already under the pointer when the action arrives (a busy button that clears).
        if (underMouse())
            setHovered(true);
    } else {
        unsetCursor();
        setHovered(false);
    }
}

void HoverTap::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_anim->stop();
    m_anim->setStartValue(m_scale);
    m_anim->setEndValue(targetScale());
    if (isVisible())
        m_anim->start();
    else
        applyScale(targetScale());
    emit hoveredChanged(hovered);
}

void HoverTap::applyScale(qreal scale)
{
    m_scale = scale;
    m_effect->setScale(scale);
}

void HoverTap::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_onTap)
        setHovered(true);
}

void HoverTap::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_onTap)
        setHovered(false);
}

void HoverTap::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton && m_onTap;
    // Without an action the press belongs to whatever lies underneath.
    event->setAccepted(bool(m_onTap));
}

void HoverTap::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->setAccepted(bool(m_onTap));
    if (tap && m_onTap) {
        // The action may replace this element; keep a copy of it for the call.
        auto action = m_onTap;
        action();
    }
}
