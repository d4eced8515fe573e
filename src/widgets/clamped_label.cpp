#include "widgets/clamped_label.h"

#include "core/russian_text.h"
#include "widgets/accessible_role.h"

#include <QPainter>
#include <QTextLayout>
#include <QtMath>

ClampedLabel::ClampedLabel(const QString &text, TextRole role, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(RussianText::bindShortWords(text))
    , m_maxLines(qMax(1, maxLines))
{
    const TextStyle style = QoviTheme::text(role);
    m_font = style.font;
    m_color = style.color;
    setFont(m_font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleText(this, m_text);
}

void ClampedLabel::setText(const QString &wanted)
{
    const QString text = RussianText::bindShortWords(wanted);
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleText(this, m_text);
    updateGeometry();
    update();
}

// Colour cannot change the size, so unlike setText() this repaints without asking for a new
// layout.
void ClampedLabel::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QStringList ClampedLabel::linesFor(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetricsF fm(m_font);
    QTextLayout layout(m_text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last allowed line takes all that is left, cut to the width.
            const QString rest = m_text.mid(line.textStart()).simplified();
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Empty text or a width of 0 still counts as one line, so the label keeps its height. A font
// height of 20 gives 24 for one line and 72 for three.
int ClampedLabel::heightForWidth(int width) const
{
    const int count = qMax<int>(1, int(linesFor(width).size()));
    return qCeil(QFontMetricsF(m_font).height() * 1.2 * count);
}

QSize ClampedLabel::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    // The width of the whole text on one line, rounded up with 2 pixels to spare so that rounding
    // does not force a wrap.
    const int natural = qCeil(fm.horizontalAdvance(m_text)) + 2;
    return {natural, heightForWidth(natural)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {20, qCeil(QFontMetricsF(m_font).height() * 1.2)};
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_color);
    const qreal step = QFontMetricsF(m_font).height() * 1.2;
    qreal y = 0;
    for (const QString &line : linesFor(width())) {
        p.drawText(QRectF(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}
