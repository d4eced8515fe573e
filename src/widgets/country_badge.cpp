/*
 * Draws a short code centred on a rounded square whose fill follows the tone. The widget only
 * stores its code and look: paintEvent hands them with its own rectangle to the static paint, so a
 * badge painted by another widget comes out the same.
 */
#include "widgets/country_badge.h"

#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QPainter>

CountryBadge::CountryBadge(QString code, int size, Look look, QWidget *parent)
    : QWidget(parent)
    , m_code(std::move(code))
    , m_look(look)
{
    setFixedSize(size, size);
}

void CountryBadge::paint(QPainter &painter, const QRectF &box, const QString &code, const Look &look)
{
    switch (look.tone) {
    case Tone::accent:
        TintBox::paint(painter, box, QoviTheme::accentGradient(box), Qt::transparent, look.radius, 0);
        break;
    case Tone::gold:
        TintBox::paint(painter, box, QoviTheme::goldGradient(box), Qt::transparent, look.radius, 0);
        break;
    case Tone::plain:
        // The border is drawn on the box's own edge, as the gradient squares fill it.
        painter.save();
        // The static paint may get a painter without antialiasing; the surrounding save and
        // restore keep this hint, the pen and the brush from reaching the caller's later drawing.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(QoviColors::line), 1));
        painter.setBrush(QColor::fromRgba(QoviColors::surfaceRaised));
        painter.drawRoundedRect(box, look.radius, look.radius);
        painter.restore();
        break;
    }
    // Saved again for the text, so font and pen are restored for all three tones.
    painter.save();
    painter.setFont(QoviTheme::font(look.text));
    // Dark letters on a gradient, light ones on the plain square.
    painter.setPen(QColor::fromRgba(look.tone == Tone::plain ? QoviColors::textPrimary : QoviColors::background));
    painter.drawText(box, Qt::AlignCenter, code);
    painter.restore();
}

void CountryBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect(), m_code, m_look);
}
