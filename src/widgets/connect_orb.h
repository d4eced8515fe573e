#pragma once

#include "core/vpn_status.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QVariantAnimation;
class AnimationGate;

// Draws the three circles around the orb's core: the track, the comet with its bright head, and
// an inner hairline.
class RingPainter {
public:
    RingPainter(QColor color, qreal phase, bool active)
        : m_color(std::move(color))
        , m_phase(phase)
        , m_active(active)
    {
    }

    void paint(QPainter &painter, const QRectF &square) const;
    bool shouldRepaint(const RingPainter &old) const
    {
        return old.m_phase != m_phase || old.m_color != m_color || old.m_active != m_active;
    }

    qreal phase() const { return m_phase; }
    bool active() const { return m_active; }
    QColor color() const { return m_color; }
    // Radius of the track and comet, and of the hairline, for a square of side `w`.
    static qreal ringRadius(qreal w) { return w / 2 - 6; }
    static qreal hairlineRadius(qreal w) { return w / 2 - 26; }
    qreal hairlineAlpha() const { return m_active ? 0.25 : 0.12; }

private:
    QColor m_color;
    qreal m_phase;
    bool m_active;
};

// The large round connect button: a glow in the state colour, the ring, the core disc and the
// power symbol; Tab reaches it and Space or Enter taps it. Pulses (1100 ms, forth and back) and spins (8 s) while
// connecting or connected and anybody can see it.
class ConnectOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHitSize = 248;
    static constexpr int kGlowSize = 200;
    static constexpr int kCoreSize = 124;
    static constexpr int kIconSize = 46;
    static constexpr int kPulseMs = 1100;
    static constexpr int kSpinMs = 8000;
    static constexpr int kHoverMs = 160;
    static constexpr qreal kHoverScale = 1.04;
    // Room around the hit area so that the glow is not cut at the widget's edge.
    static constexpr int kPaintSize = 300;

    ConnectOrb(VpnStatus status, QColor color, std::function<void()> onTap, QWidget *parent = nullptr);
    ~ConnectOrb() override;

    void setStatus(VpnStatus status, const QColor &color);
    VpnStatus status() const { return m_status; }
    // The orb's name for screen readers: the action a press takes in `status`.
    static QString accessibleNameFor(VpnStatus status);
    QColor color() const { return m_color; }
    bool hovered() const { return m_hovered; }
    QRect hitRect() const;
    bool showsFocusRing() const { return m_keyFocus && hasFocus(); }
    bool active() const { return m_status == VpnStatus::connected || m_status == VpnStatus::connecting; }

    // Pulse value p (0..1) and spin value q (0..1); tests set them to check the formulas.
    void setPulse(qreal p);
    void setSpin(qreal q);
    qreal pulse() const { return m_pulse; }
    bool animating() const;
    // Entrance: fades in over 500 ms while growing from 0.9 to 1.0.
    void playEntrance();

    // s = 0.5 + 0.5 · sin(π · p)
    static qreal breath(qreal p);
    static qreal glowAlpha(VpnStatus status, qreal s, bool hovered);
    static qreal glowSpread(VpnStatus status, qreal s);
    static QColor iconColor(VpnStatus status, const QColor &stateColor, qreal s);
    RingPainter ring() const { return RingPainter(m_color, active() ? m_spin : 0.0, active()); }

    // The side of the orb's square, kPaintSize at most; a short window gives it less and the
    // whole orb, hit area included, is drawn to scale.
    void setSide(int side);
    qreal fit() const { return m_fit; }

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void setHovered(bool hovered);
    void run(bool seen);
    void activate();
    const QPixmap &powerIcon(const QColor &color, qreal scale);

    VpnStatus m_status;
    QColor m_color;
    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyPressed = false;
    bool m_keyFocus = false;
    qreal m_pulse = 0;
    qreal m_spin = 0;
    qreal m_hoverScale = 1.0;
    qreal m_enterOpacity = 1.0;
    qreal m_enterScale = 1.0;
    qreal m_fit = 1.0;
    QVariantAnimation *m_pulseAnim;
    QVariantAnimation *m_spinAnim;
    QVariantAnimation *m_hoverAnim;
    QVariantAnimation *m_entrance;
    AnimationGate *m_gate;
    QPixmap m_icon;
    QRgb m_iconRgb = 0;
    qreal m_iconScale = 0;
};
