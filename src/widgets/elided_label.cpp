/*
 * Keeps the whole text and cuts it afresh for the current width at each paint, so a resize leaves
 * nothing stale.
 */
#include "widgets/elided_label.h"

#include "widgets/accessible_role.h"

#include <QPainter>

ElidedLabel::ElidedLabel(QString text, QFont font, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
    , m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleText(this, m_text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleText(this, m_text);
    // The size hint depends on the text, so the layout must ask again; update() alone would only
    // repaint at the old size.
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    QString oneLine = m_text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(m_font).elidedText(oneLine, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(m_font);
    // Two spare pixels, capped at 4000: a text 300 wide asks for 302, one 5000 wide for 4000.
    return {qMin(fm.horizontalAdvance(m_text) + 2, 4000), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {10, QFontMetrics(m_font).height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
