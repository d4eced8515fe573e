/*
 * Declares a square widget that shows a turning arc and leaves the timing to a SpinnerTurn.
 */
#pragma once

#include <QColor>
#include <QWidget>

class SpinnerTurn;

// A small spinning progress ring.
class SpinnerRing : public QWidget {
    Q_OBJECT
public:
    SpinnerRing(int size, QColor color, qreal stroke, QWidget *parent = nullptr);
    bool spinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    qreal m_stroke;
    // A child object of this widget, deleted with it.
    SpinnerTurn *m_turn;
};
