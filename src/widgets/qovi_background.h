#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPolygonF>
#include <QRegion>
#include <QVector>
#include <QWidget>

class QTimer;
class AnimationGate;

// One outlined triangle of the background layer.
struct BackgroundTriangle {
    QPolygonF points;
    QColor color;
};

// The animated page background: a slowly bobbing radial glow and 18 outlined triangles, with the
// child drawn over it. The phase runs 0 to 1 to 0 over 2 × 12 s while anybody can see it.
class QoviBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 12000;
    static constexpr int kTriangles = 18;
    static constexpr quint32 kSeed = 7;
    // Phase steps per half period (12 s).
    static constexpr int kPhaseSteps = 360;
    // A triangle moves 1.6 pixels a second at most: ten frames a second move it by a sixth of a
    // pixel each, which reads as smooth motion at a third of the cost of every step.
    static constexpr int kFrameMs = 100;

    QoviBackground(QColor tint, QWidget *child = nullptr, QWidget *parent = nullptr);

    void setTint(const QColor &tint);
    QColor tint() const { return m_tint; }
    qreal phase() const { return m_t; }
    void setPhase(qreal t);
    bool running() const;

    // The triangles for an area, tint and phase; the same inputs give the same triangles.
    static QVector<BackgroundTriangle> triangles(const QSizeF &size, const QColor &tint, qreal t);
    // Paints the glow and the triangles.
    static void paintLayer(QPainter &painter, const QSizeF &size, const QColor &tint, qreal t);
    // Where the triangles differ between two phases: what a step from one to the other repaints
    // while the glow stays where it is.
    static QRegion movedArea(const QSizeF &size, const QColor &tint, qreal from, qreal to);
    // What a step between two phases paints again: the triangles' moved area, and the glow's disc
    // when the glow moves by a whole device pixel.
    QRegion repaintArea(qreal from, qreal to) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Beyond a triangle's corners, for the pen's half width, its mitres and antialiasing.
    static constexpr qreal kStrokeMargin = 3;

    void run(bool seen);
    void tick();
    // How far the glow's centre is below its highest point at a phase, in whole device pixels.
    qreal glowShift(qreal t) const;
    // Where the glow differs from the plain page colour with its centre shifted by `shift`.
    QRect glowArea(qreal shift) const;

    QColor m_tint;
    qreal m_t = 0;
    // A plain timer at the frame rate: an animation would wake the event loop sixty times a second.
    QTimer *m_tick = nullptr;
    QElapsedTimer m_clock;
    // Time run before the last pause, so that the phase goes on where it stopped.
    qint64 m_runMs = 0;
    AnimationGate *m_gate;
};
