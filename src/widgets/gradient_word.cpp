/*
 * Fills the outline of a word with the gold gradient, fitted to the bounds of the glyphs and not
 * to the widget.
 */
#include "widgets/gradient_word.h"

#include "widgets/theme/qovi_theme.h"

#include <QPainter>
#include <QPainterPath>

GradientWord::GradientWord(QString text, QFont font, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
{
}

QSize GradientWord::sizeHint() const
{
    const QFontMetrics fm(m_font);
    return {fm.horizontalAdvance(m_text) + 4, fm.height()};
}

void GradientWord::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(m_font);
    const qreal w = fm.horizontalAdvance(m_text);
    const qreal x = (width() - w) / 2;
    QPainterPath path;
    // addText takes the baseline: height 30, ascent 16 and descent 4 give 21, so the text spans 5
    // to 25.
    path.addText(QPointF(x, (height() + fm.ascent() - fm.descent()) / 2), m_font, m_text);
    p.fillPath(path, QoviTheme::goldGradient(path.boundingRect()));
}
