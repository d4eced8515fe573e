/*
 * Shows a short state text beside a dot, both in the caller's colour. set() stores the two,
 * updates the accessible text and refits the width before paintEvent() draws them.
 */
#include "features/connect/status_chip.h"

#include "widgets/accessible_role.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QPainter>

namespace {
QFont chipFont()
{
    return QoviTheme::font(TextRole::chip);
}
} // namespace

StatusChip::StatusChip(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(28);
}

void StatusChip::set(const QString &text, const QColor &color)
{
    m_text = text;
    m_color = color;
    setAccessibleText(this, QString::fromUtf8("Состояние: ") + text);
    const QFontMetrics fm(chipFont());
    // Left pad, dot, gap, text and right pad. The first three add up to the 26 where paintEvent()
    // starts the text, so change both together.
    setFixedWidth(12 + 7 + 7 + fm.horizontalAdvance(text) + 14);
    update();
}

void StatusChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    TintBox::paint(p, rect(), qoviTint(m_color, TintLevel::chip), QoviRadius::full);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(12, height() / 2.0 - 3.5, 7, 7));
    p.setPen(m_color);
    p.setFont(chipFont());
    p.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}
