#include "widgets/connect_orb.h"

#include "widgets/accessible_role.h"
#include "widgets/animation_gate.h"
#include "widgets/keyboard_focus.h"
#include "widgets/screen_icons.h"
#include "widgets/theme/qovi_theme.h"

#include <QAccessible>
#include <QConicalGradient>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

// The radii follow from the square's side: for 200 the track and comet lie at 94 and the hairline
// at 74. The painter is saved and restored, so the caller's pen, brush and hints survive.
void RingPainter::paint(QPainter &p, const QRectF &square) const
{
    const qreal w = square.width();
    const QPointF c = square.center();
    const qreal r = ringRadius(w);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);

    QColor track = QColor::fromRgba(QoviColors::line);
    track.setAlphaF(0.6);
    p.setPen(QPen(track, 3));
    p.drawEllipse(c, r, r);

    // Qt's conical gradient turns counter-clockwise; the comet runs clockwise from 3 o'clock, so
    // the stops are mirrored and the start angle follows the phase backwards.
    QConicalGradient sweep(c, -m_phase * 360.0);
    auto at = [this](qreal alpha) {
        QColor col = m_color;
        col.setAlphaF(alpha);
        return col;
    };
    // Read clockwise from the phase, the comet starts clear, reaches 0.2 at 0.55 of the turn,
    // peaks at 0.8 and fades out by 1.0. A phase of 0.25 puts the start at 6 o'clock.
    sweep.setColorAt(0.0, at(0.0));
    sweep.setColorAt(1.0 - 0.8, at(1.0));
    sweep.setColorAt(1.0 - 0.55, at(0.2));
    sweep.setColorAt(1.0, at(0.0));
    QPen comet(QBrush(sweep), 4);
    comet.setCapStyle(Qt::RoundCap);
    p.setPen(comet);
    p.drawEllipse(c, r, r);

    const qreal hr = hairlineRadius(w);
    p.setPen(QPen(at(hairlineAlpha()), 1));
    p.drawEllipse(c, hr, hr);
    p.restore();
}

ConnectOrb::ConnectOrb(VpnStatus status, QColor color, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
    , m_color(std::move(color))
    , m_onTap(std::move(onTap))
    , m_pulseAnim(new QVariantAnimation(this))
    , m_spinAnim(new QVariantAnimation(this))
    , m_hoverAnim(new QVariantAnimation(this))
    , m_entrance(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("connectOrb"));
    initScreenIcons();
    setFixedSize(kPaintSize, kPaintSize);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleNameFor(m_status));
    setAccessibleRole(this, QAccessible::Button);

    m_pulseAnim->setDuration(2 * kPulseMs);
    m_pulseAnim->setKeyValueAt(0.0, 0.0);
    m_pulseAnim->setKeyValueAt(0.5, 1.0);
    m_pulseAnim->setKeyValueAt(1.0, 0.0);
    m_pulseAnim->setLoopCount(-1);
    connect(m_pulseAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setPulse(v.toReal()); });

    m_spinAnim->setDuration(kSpinMs);
    m_spinAnim->setStartValue(0.0);
    m_spinAnim->setEndValue(1.0);
    m_spinAnim->setLoopCount(-1);
    connect(m_spinAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setSpin(v.toReal()); });

    m_hoverAnim->setDuration(kHoverMs);
    m_hoverAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_hoverAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hoverScale = v.toReal();
        update();
    });

    m_entrance->setDuration(500);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    connect(m_entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const qreal t = v.toReal();
        m_enterOpacity = t;
        m_enterScale = 0.9 + 0.1 * QEasingCurve(QEasingCurve::OutBack).valueForProgress(t);
        update();
    });

    m_gate = new AnimationGate(this, [this](bool seen) { run(seen); });
}

ConnectOrb::~ConnectOrb()
{
    // QWidget's destructor still closes and hides the orb; the gate would pass that on to run()
    // on an orb that is no longer one.
    delete m_gate;
}

// Pausing rather than stopping keeps the current values, so the orb goes on from the same picture
// when it is seen again. Pulse and spin are switched together here, which is why the pulse's state
// can stand for both.
void ConnectOrb::run(bool seen)
{
    // Endless animations cost nothing while nobody can see the orb, nor while it rests: then
    // neither the pulse nor the spin changes its picture.
    if (seen && active()) {
        if (m_pulseAnim->state() == QAbstractAnimation::Paused) {
            m_pulseAnim->resume();
            m_spinAnim->resume();
        } else if (m_pulseAnim->state() == QAbstractAnimation::Stopped) {
            m_pulseAnim->start();
            m_spinAnim->start();
        }
    } else if (m_pulseAnim->state() == QAbstractAnimation::Running) {
        m_pulseAnim->pause();
        m_spinAnim->pause();
    }
}

bool ConnectOrb::animating() const
{
    return m_pulseAnim->state() == QAbstractAnimation::Running && m_spinAnim->state() == QAbstractAnimation::Running;
}

void ConnectOrb::playEntrance()
{
    // Set by hand so that a paint before the animation's first step does not show the orb at full
    // strength.
    m_enterOpacity = 0;
    m_enterScale = 0.9;
    m_entrance->start();
}

QString ConnectOrb::accessibleNameFor(VpnStatus status)
{
    // What pressing it does now.
    switch (status) {
    case VpnStatus::connected:
        return QString::fromUtf8("Отключиться");
    case VpnStatus::connecting:
        return QString::fromUtf8("Отменить подключение");
    case VpnStatus::disconnecting:
        return QString::fromUtf8("Отключение");
    default:
        return QString::fromUtf8("Подключиться");
    }
}

void ConnectOrb::setStatus(VpnStatus status, const QColor &color)
{
    if (status == m_status && color == m_color)
        return;
    m_status = status;
    m_color = color;
    setAccessibleName(accessibleNameFor(status));
    run(m_gate->open());
    update();
}

void ConnectOrb::setPulse(qreal p)
{
    if (p == m_pulse)
        return;
    m_pulse = p;
    // Only the active states breathe; otherwise the picture does not depend on the pulse.
    if (active())
        update();
}

void ConnectOrb::setSpin(qreal q)
{
    if (q == m_spin)
        return;
    m_spin = q;
    // The ring stands still unless the orb is active.
    if (active())
        update();
}

// Alpha is left out of the key: while connecting it changes with every pulse step, and the icon
// would otherwise be rasterised for each frame. The reference points to the member and holds only
// until the next call replaces it.
const QPixmap &ConnectOrb::powerIcon(const QColor &color, qreal scale)
{
    // Drawn once per colour and scale; its alpha comes from the painter.
    const QRgb rgb = color.rgb();
    if (m_icon.isNull() || m_iconRgb != rgb || m_iconScale != scale) {
        m_icon = QoviTheme::icon(QStringLiteral("power_settings_new"), kIconSize, QColor::fromRgb(rgb), scale);
        m_iconRgb = rgb;
        m_iconScale = scale;
    }
    return m_icon;
}

// For p from 0 to 1 the result stays between 0.5 and 1.0: p = 0 gives 0.5, p = 0.5 gives 1.0 and p
// = 1 gives 0.5 again. A full loop of the pulse therefore swells twice.
qreal ConnectOrb::breath(qreal p)
{
    return 0.5 + 0.5 * std::sin(std::numbers::pi * p);
}

qreal ConnectOrb::glowAlpha(VpnStatus status, qreal s, bool hovered)
{
    switch (status) {
    case VpnStatus::connected:
        return 0.42 + 0.16 * s;
    case VpnStatus::connecting:
        return 0.3 + 0.25 * s;
    default:
        return hovered ? 0.3 : 0.18;
    }
}

// Connected, the disc behind the glow grows by 10 to 13; otherwise by a fixed 2.
qreal ConnectOrb::glowSpread(VpnStatus status, qreal s)
{
    return status == VpnStatus::connected ? 7 + 6 * s : 2;
}

QColor ConnectOrb::iconColor(VpnStatus status, const QColor &stateColor, qreal s)
{
    switch (status) {
    case VpnStatus::connected:
        return stateColor;
    case VpnStatus::connecting:
        return qoviAlpha(QoviColors::textSecondary, s);
    default:
        return qoviAlpha(QoviColors::textSecondary, 0.85);
    }
}

// The lower bound of 1 keeps the scale above zero. A side of 150 gives a fit of 0.5, which halves
// the drawing and the hit area alike.
void ConnectOrb::setSide(int side)
{
    side = qBound(1, side, kPaintSize);
    if (side == width())
        return;
    m_fit = qreal(side) / kPaintSize;
    setFixedSize(side, side);
    update();
}

// A centred square, not a circle: at full size it is 248 wide and starts 26 from each edge.
QRect ConnectOrb::hitRect() const
{
    const int hit = qRound(kHitSize * m_fit);
    return QRect((width() - hit) / 2, (height() - hit) / 2, hit, hit);
}

void ConnectOrb::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(m_enterOpacity);
    const QPointF c = QRectF(rect()).center();
    p.translate(c);
    const qreal scale = m_hoverScale * m_enterScale * m_fit;
    p.scale(scale, scale);

    const qreal s = breath(m_pulse);
    const qreal r = kGlowSize / 2.0;

    // The glow: a blurred shadow (blur 60) of the disc grown by the spread.
    const qreal alpha = glowAlpha(m_status, s, m_hovered);
    const qreal spread = glowSpread(m_status, s);
    const qreal blur = 60;
    const qreal outer = r + spread + blur / 2;
    QRadialGradient glow(QPointF(0, 0), outer);
    auto shade = [this](qreal a) {
        QColor col = m_color;
        col.setAlphaF(qBound(0.0, a, 1.0));
        return col;
    };
    const qreal edge = (r + spread) / outer;
    glow.setColorAt(0, shade(alpha));
    glow.setColorAt(qMax(0.0, edge - blur / 2 / outer), shade(alpha));
    glow.setColorAt(edge, shade(alpha * 0.5));
    glow.setColorAt(qMin(1.0, edge + blur / 4 / outer), shade(alpha * 0.15));
    glow.setColorAt(1, shade(0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(0, 0), outer, outer);

    ring().paint(p, QRectF(-r, -r, 2 * r, 2 * r));

    const qreal cr = kCoreSize / 2.0;
    QRadialGradient core(QPointF(0, 0), cr);
    core.setColorAt(0, QColor::fromRgba(QoviColors::surfaceRaised));
    core.setColorAt(0.7, QColor::fromRgba(QoviColors::surface));
    core.setColorAt(1, QColor::fromRgba(QoviColors::panel));
    p.setBrush(core);
    p.setPen(QPen(shade(0.35), 1.2));
    p.drawEllipse(QPointF(0, 0), cr, cr);
    if (showsFocusRing())
        paintFocusRing(p, QRectF(-cr - 8, -cr - 8, 2 * cr + 16, 2 * cr + 16), -1, m_status == VpnStatus::connected);

    // The icon is rasterised at the scale the orb rests at (plain or hovered); the frames of the
    // hover and entrance animations in between reuse it, smoothly scaled.
    const QColor tone = iconColor(m_status, m_color, s);
    const qreal rest = m_hovered ? kHoverScale : 1.0;
    const QPixmap &icon = powerIcon(tone, QoviTheme::paintRatio(p) * rest * m_fit);
    p.setOpacity(m_enterOpacity * tone.alphaF());
    p.drawPixmap(QRectF(-kIconSize / 2.0, -kIconSize / 2.0, kIconSize, kIconSize), icon, QRectF(icon.rect()));
}

void ConnectOrb::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    if (hovered)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    m_hoverAnim->stop();
    // Starts from the scale reached so far, so a pointer that leaves half-way through does not
    // make the orb jump.
    m_hoverAnim->setStartValue(m_hoverScale);
    m_hoverAnim->setEndValue(hovered ? kHoverScale : 1.0);
    m_hoverAnim->start();
    update();
}

void ConnectOrb::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(hitRect().contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void ConnectOrb::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

// A press outside the hit area is left unaccepted, so it passes on to the parent widget.
void ConnectOrb::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton && hitRect().contains(event->position().toPoint());
    event->setAccepted(m_pressed);
}

// Both press and release must fall in the hit area; dragging out before letting go cancels the
// tap.
void ConnectOrb::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && hitRect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap)
        activate();
}

void ConnectOrb::activate()
{
    if (!m_onTap)
        return;
    // The copy keeps the function alive if the action replaces m_onTap or destroys the orb; no
    // member is touched after the call.
    auto action = m_onTap;
    action();
}

void ConnectOrb::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        // The tap waits for the release, and this flag makes sure that the press began here.
        m_keyPressed = true;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConnectOrb::keyReleaseEvent(QKeyEvent *event)
{
    if (m_keyPressed && isActivationKey(event)) {
        m_keyPressed = false;
        event->accept();
        activate();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ConnectOrb::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_keyFocus = keyboardFocusReason(event->reason());
    update();
}

void ConnectOrb::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_keyFocus = false;
    // Drops a half-finished key press, so a release that comes after focus has returned does not
    // tap.
    m_keyPressed = false;
    update();
}
