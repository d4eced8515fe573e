/*
 * Paints a single icon, centred in a widget that lets mouse events through; the name and size are
 * settled at construction, and only the colour can change afterwards, which schedules a repaint.
 */
#include "widgets/icon_label.h"

#include "widgets/screen_icons.h"
#include "widgets/theme/qovi_theme.h"

#include <QPainter>

IconLabel::IconLabel(QString name, int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
{
    initScreenIcons();
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconLabel::setColor(const QColor &color)
{
    // An equal colour returns early and costs no repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void IconLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Centred, so that a box larger than the icon keeps it in the middle.
    QoviTheme::drawIcon(p, QPointF((width() - m_size) / 2.0, (height() - m_size) / 2.0), m_name, m_size, m_color);
}
