/*
 * Draws the window's title bar and turns pointer and key input on it into window actions.
 * WinButton sends both a completed left click and an activation key through tap(), which runs the
 * callback QoviTitleBar gave it. Hovering starts an animation whose current value, m_fill, drives
 * the button's colours and painting. The bar itself arms a drag on a left press, hands the window
 * to the window system once the pointer has moved far enough, and toggles the maximised state on a
 * double click.
 */
#include "app/qovi_title_bar.h"

#include "widgets/accessible_role.h"
#include "widgets/keyboard_focus.h"
#include "widgets/logo_mark.h"
#include "widgets/page_chrome.h"
#include "widgets/theme/qovi_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QAccessible>
#include <QPainter>
#include <QVariantAnimation>
#include <QWindow>

WinButton::WinButton(QString icon, int iconSize, bool closeStyle, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_iconSize(iconSize)
    , m_closeStyle(closeStyle)
    , m_onTap(std::move(onTap))
    , m_anim(new QVariantAnimation(this))
{
    setFixedSize(46, 40);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    m_anim->setDuration(kFillMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step lands in m_fill, the one value that fillColor(), iconColor() and
    // paintEvent() read, so background and icon stay in step.
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fill = v.toReal();
        update();
    });
}

QColor WinButton::fillColor() const
{
    return qoviAlpha(m_closeStyle ? QoviColors::danger : QoviColors::surfaceRaised, m_fill);
}

QColor WinButton::iconColor() const
{
    const QColor rest = QColor::fromRgba(QoviColors::textSecondary);
    return m_closeStyle ? qoviMix(rest, QColor::fromRgba(QoviColors::onStrong), m_fill) : rest;
}

void WinButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_anim->stop();
    m_anim->setStartValue(m_fill);
    m_anim->setEndValue(hovered ? 1.0 : 0.0);
    m_anim->start();
}

void WinButton::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void WinButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void WinButton::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button while the left one is held clears the flag, which cancels the tap.
    m_pressed = event->button() == Qt::LeftButton;
    // An ignored press would travel on to the title bar and arm a window drag there.
    event->accept();
}

void WinButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs the left press to have begun here and the pointer to be inside on release, so
    // dragging off the button cancels it.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tap)
        this->tap();
}

void WinButton::tap()
{
    if (!m_onTap)
        return;
    // A hidden or minimised window never reports the pointer leaving.
    setHovered(false);
    // The copy keeps the callable alive should the action destroy this button, and m_onTap with
    // it, while it runs.
    auto action = m_onTap;
    action();
}

void WinButton::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WinButton::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The reason is kept because hasFocus() alone cannot tell how the focus arrived; paintEvent()
    // draws the ring only for keyboard focus.
    m_keyFocus = keyboardFocusReason(event->reason());
    update();
}

void WinButton::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_keyFocus = false;
    update();
}

void WinButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Not part of the drag area: a fast second click is just another press.
    mousePressEvent(event);
}

void WinButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_fill > 0)
        p.fillRect(rect(), fillColor());
    // Dividing by 2.0 keeps half pixels: an 18 px icon sits at (14, 11), a 15 px one at (15.5,
    // 12.5).
    QoviTheme::drawIcon(p, QPointF((width() - m_iconSize) / 2.0, (height() - m_iconSize) / 2.0), m_icon, m_iconSize,
                        iconColor());
    if (m_keyFocus && hasFocus())
        paintFocusRing(p, QRectF(rect()).adjusted(3, 3, -3, -3), QoviRadius::small);
}

// ---- QoviTitleBar

QoviTitleBar::QoviTitleBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 0, 1);
    row->setSpacing(8);
    row->addWidget(new LogoMark(18, false, 0, this));
    QLabel *word = qoviLabel(QStringLiteral("QOVI"), TextRole::brandSmall, this);
    // The word is part of the drag area.
    word->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(word);
    row->addStretch(1);
    row->setSpacing(0);

    // The callbacks ask for window() when tapped, so the bar can be built before it is placed in
    // its final window.
    m_min = new WinButton(
        QStringLiteral("remove"), 18, false, [this] { window()->showMinimized(); }, this);
    m_max = new WinButton(
        QStringLiteral("crop_square"), 15, false, [this] { toggleMaximized(); }, this);
    m_close = new WinButton(
        QStringLiteral("close"), 18, true, [this] { window()->close(); }, this);
    m_min->setObjectName(QStringLiteral("winMinimize"));
    m_max->setObjectName(QStringLiteral("winMaximize"));
    m_close->setObjectName(QStringLiteral("winClose"));
    // Icon-only: the caption lives in the tooltip and the accessible name.
    const std::pair<WinButton *, const char *> captions[] = {
        {m_min, "Свернуть"}, {m_max, "Развернуть"}, {m_close, "Закрыть"}};
    for (const auto &[button, caption] : captions) {
        button->setToolTip(QString::fromUtf8(caption));
        button->setAccessibleName(QString::fromUtf8(caption));
        setAccessibleRole(button, QAccessible::Button);
    }
    row->addWidget(m_min);
    row->addWidget(m_max);
    row->addWidget(m_close);
}

void QoviTitleBar::toggleMaximized()
{
    QWidget *w = window();
    if (w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
}

void QoviTitleBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(QoviColors::panel));
    // The separator takes the bottom pixel row, y = 39 at the fixed height of 40.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(QoviColors::line));
}

void QoviTitleBar::mousePressEvent(QMouseEvent *event)
{
    m_dragArmed = event->button() == Qt::LeftButton;
    m_pressPos = event->position().toPoint();
    event->accept();
}

void QoviTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    // No release handler clears m_dragArmed, so the held button is checked as well; a flag left
    // over from a plain click starts nothing.
    if (!m_dragArmed || !(event->buttons() & Qt::LeftButton))
        return;
    // Small jitter during a click must not move the window: an offset of (1, 1) adds up to 2 and
    // is ignored, (2, 1) reaches 3 and starts the move.
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < 3)
        return;
    m_dragArmed = false;
    // The window system moves the window; it follows the pointer natively.
    if (QWindow *handle = window()->windowHandle())
        handle->startSystemMove();
}

void QoviTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The first press of the pair armed a drag; left armed, a slight move with the button still
    // down would drag the window just toggled.
    m_dragArmed = false;
    toggleMaximized();
    event->accept();
}
