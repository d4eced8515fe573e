#include "widgets/hover_tap.h"

#include "widgets/entrance_effect.h"
#include "widgets/keyboard_focus.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {
// Drawn over the child so that the ring shows whatever the child paints.
class FocusRingLayer : public QWidget {
public:
    FocusRingLayer(QWidget *owner, qreal *radius, bool *onAccent)
        : QWidget(owner)
        , m_radius(radius)
        , m_onAccent(onAccent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintFocusRing(p, rect(), *m_radius, *m_onAccent);
    }

private:
    qreal *m_radius;
    bool *m_onAccent;
};
} // namespace

void HoverTap::setFocusOnAccent(bool onAccent)
{
    m_focusOnAccent = onAccent;
    m_ring->update();
}

HoverTap::HoverTap(QWidget *child, std::function<void()> onTap, qreal hoverScale, QWidget *parent)
    : QAbstractButton(parent)
    , m_child(child)
    , m_hoverScale(hoverScale)
    , m_anim(new QVariantAnimation(this))
    , m_effect(new EntranceEffect(this))
{
    m_ring = new FocusRingLayer(this, &m_focusRadius, &m_focusOnAccent);
    // Sized by its child like any plain element, not as the toolkit sizes a push button.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, &HoverTap::tap);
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
    updateInset();
}

// While the effect is off, the child simply fills the area inside the margins.
QRectF HoverTap::paintedRect() const
{
    return m_effect->isEnabled() ? m_effect->paintedRect()
                                 : QRectF(rect()).marginsRemoved(QMarginsF(layout()->contentsMargins()));
}

void HoverTap::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    updateInset();
}

int HoverTap::restingInset(int extent, qreal scale)
{
    // The child grows about the element's centre: s * (size / 2 - inset) <= size / 2.
    return scale > 1.0 ? int(std::ceil(extent * (scale - 1) / (2 * scale))) : 0;
}

void HoverTap::updateInset()
{
    const auto inset = [this](int extent) { return restingInset(extent, m_hoverScale); };
    const QMargins margins(inset(width()), inset(height()), inset(width()), inset(height()));
    if (layout()->contentsMargins() == margins)
        return;
    layout()->setContentsMargins(margins);
    m_effect->setContentInset(margins);
}

void HoverTap::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    setAttribute(Qt::WA_Hover, bool(m_onTap));
    setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        // Already under the pointer when the action arrives (a busy button that clears).
        if (underMouse())
            setHovered(true);
    } else {
        unsetCursor();
        // Has to happen here: once the action is gone, leaveEvent() no longer clears the hover and
        // the child would stay enlarged.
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
    // A hidden element takes its final scale at once, so it does not appear in mid-growth when
    // shown.
    if (isVisible())
        m_anim->start();
    else
        applyScale(targetScale());
    emit hoveredChanged(hovered);
}

void HoverTap::applyScale(qreal scale)
{
    m_scale = scale;
    m_effect->set(1.0, QPointF(), scale);
}

void HoverTap::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (m_onTap)
        setHovered(true);
}

void HoverTap::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (m_onTap)
        setHovered(false);
}

void HoverTap::mousePressEvent(QMouseEvent *event)
{
    // Without an action the press belongs to whatever lies underneath.
    if (!m_onTap) {
        event->ignore();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void HoverTap::tap()
{
    if (!m_onTap)
        return;
    // The action may replace this element; keep a copy of it for the call.
    auto action = m_onTap;
    action();
}

// The action is part of the test, so an element that has lost it shows no ring even if it still
// has focus.
bool HoverTap::showsFocusRing() const
{
    return m_keyFocus && hasFocus() && m_onTap;
}

void HoverTap::keyPressEvent(QKeyEvent *event)
{
    if (m_onTap && !event->isAutoRepeat()) {
        switch (event->key()) {
        case Qt::Key_Space:
            QAbstractButton::keyPressEvent(event);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter taps as well; the toolkit's buttons leave it to a dialog's default button.
            setDown(true);
            return;
        default:
            break;
        }
    }
    // The rest goes on to the parent: the arrows scroll the page instead of moving focus along
    // the row as in the toolkit's buttons.
    QWidget::keyPressEvent(event);
}

void HoverTap::keyReleaseEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat() && isDown()) {
        setDown(false);
        click();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void HoverTap::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    m_keyFocus = keyboardFocusReason(event->reason());
    m_ring->setGeometry(rect());
    m_ring->setVisible(showsFocusRing());
    m_ring->raise();
}

void HoverTap::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyFocus = false;
    m_ring->hide();
}
