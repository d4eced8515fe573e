#pragma once

#include "widgets/theme/qovi_theme.h"

#include <QColor>
#include <QWidget>

// A rounded box with its own fill and border; holds whatever layout the caller gives it.
class TintBox : public QWidget {
    Q_OBJECT
public:
    // radius < 0 (QoviRadius::full): fully rounded.
    TintBox(QColor fill, QColor border, qreal radius, QWidget *parent = nullptr, qreal borderWidth = 1);
    TintBox(const QoviTint &tint, qreal radius, QWidget *parent = nullptr);
    void setColors(QColor fill, QColor border, qreal borderWidth = 1);
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }

    // Paints such a box into `rect` (the border inside it), for elements that draw themselves. A
    // transparent border draws none.
    static void paint(QPainter &painter, const QRectF &rect, const QBrush &fill, const QColor &border, qreal radius,
                      qreal borderWidth = 1);
    static void paint(QPainter &painter, const QRectF &rect, const QoviTint &tint, qreal radius)
    {
        paint(painter, rect, tint.fill, tint.border, radius);
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius;
    qreal m_borderWidth;
};
