/*
 * Paints the text one character at a time, digits in cells of equal width and the rest at their
 * own, so the line's width doesn't depend on which digits it holds.
 */
#include "widgets/tabular_text.h"

TabularText::TabularText(QFont font, QColor color, QWidget *parent)
    : PaintedText(std::move(font), std::move(color), 4, QSizePolicy::Expanding, parent)
{
}

void TabularText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    prepare(p);
    const QFontMetricsF fm(m_font);
    qreal digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = qMax(digit, fm.horizontalAdvance(QLatin1Char(c)));
    auto advance = [&](QChar c) { return c.isDigit() ? digit : fm.horizontalAdvance(c); };
    qreal total = 0;
    for (QChar c : m_text)
        total += advance(c);
    qreal x = (width() - total) / 2;
    // Centres ascent plus descent: height 30, ascent 12 and descent 4 put the baseline at 19.
    const qreal baseline = (height() + fm.ascent() - fm.descent()) / 2;
    for (QChar c : m_text) {
        const qreal w = advance(c);
        // Each digit sits centred in its cell.
        p.drawText(QPointF(x + (w - fm.horizontalAdvance(c)) / 2, baseline), QString(c));
        x += w;
    }
}
