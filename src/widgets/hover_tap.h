#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class EntranceEffect;

// Shows `child`, runs `onTap` on a primary click and, while the pointer is over it and an action is
// set, draws the child enlarged by `hoverScale` (animated over 130 ms, ease-out, centred). With an
// action it takes Tab focus, Space and Enter tap it, and keyboard focus shows an accent ring. The
// child rests inset by its growth, so the enlarged child still lies inside this element. A button
// of the toolkit underneath: clicks, Space and the accessible role come from there.
class HoverTap : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kScaleMs = 130;

    HoverTap(QWidget *child, std::function<void()> onTap, qreal hoverScale, QWidget *parent = nullptr);

    // How far a child rests inside an element `extent` long, so that grown by `scale` it still fits.
    static int restingInset(int extent, qreal scale);

    void setOnTap(std::function<void()> onTap);
    bool hasAction() const { return bool(m_onTap); }
    bool hovered() const { return m_hovered; }
    qreal hoverScale() const { return m_hoverScale; }
    // The scale the element is heading to, and the one drawn right now.
    qreal targetScale() const { return m_hovered ? m_hoverScale : 1.0; }
    qreal currentScale() const { return m_scale; }
    QWidget *child() const { return m_child; }
    // Corner radius of the keyboard focus ring (negative: fully rounded ends).
    void setFocusRadius(qreal radius) { m_focusRadius = radius; }
    // The element shows the accent itself (a selected item, an accent button): the ring is drawn
    // in a colour that stands out from it.
    void setFocusOnAccent(bool onAccent);
    bool showsFocusRing() const;
    // The painted bounds right now, in this element's coordinates.
    QRectF paintedRect() const;

signals:
    void hoveredChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The child and the effect draw everything.
    void paintEvent(QPaintEvent *) override {}

private:
    void setHovered(bool hovered);
    void applyScale(qreal scale);
    void tap();
    void updateInset();

    QPointer<QWidget> m_child;
    std::function<void()> m_onTap;
    qreal m_hoverScale;
    bool m_hovered = false;
    bool m_keyFocus = false;
    qreal m_focusRadius = 12;
    bool m_focusOnAccent = false;
    QWidget *m_ring;
    qreal m_scale = 1.0;
    QVariantAnimation *m_anim;
    EntranceEffect *m_effect;
};
