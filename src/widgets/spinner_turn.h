#pragma once

#include <QObject>

#include <functional>

class AnimationGate;
class QColor;
class QPainter;
class QRectF;
class QVariantAnimation;
class QWidget;

// The turning of a spinner: a turn every 900 ms while it is wanted and somebody can see `widget`;
// `onStep` repaints what shows it.
class SpinnerTurn : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 900;

    SpinnerTurn(QWidget *widget, std::function<void()> onStep, bool wanted = true);
    void setWanted(bool wanted);
    bool running() const;
    // 0 to 1 through a turn.
    qreal turn() const { return m_turn; }

    // Draws the ring (three quarters of a circle) inside `ring` at the turn `turn`.
    static void paint(QPainter &painter, const QRectF &ring, const QColor &color, qreal stroke, qreal turn);

private:
    void update();

    qreal m_turn = 0;
    bool m_wanted;
    QVariantAnimation *m_anim;
    AnimationGate *m_gate;
};
