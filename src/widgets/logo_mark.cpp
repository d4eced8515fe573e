/*
 * Paints the logo inside a fixed square, over an optional radial glow. The constructor sizes the
 * square, and painting derives the image and glow from the same three values.
 */
#include "widgets/logo_mark.h"

#include "widgets/theme/qovi_theme.h"

#include <QPainter>
#include <QPainterPath>

LogoMark::LogoMark(int size, bool circle, int glow, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_circle(circle)
    , m_glow(glow)
{
    // The glow needs room on both sides: size 40 with glow 10 gives a 60 px square.
    setFixedSize(size + 2 * glow, size + 2 * glow);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LogoMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF image(m_glow, m_glow, m_size, m_size);
    if (m_glow > 0) {
        QRadialGradient glow(rect().center(), width() / 2.0);
        glow.setColorAt(0, qoviAlpha(QoviColors::gold, 0.35));
        glow.setColorAt(0.55, qoviAlpha(QoviColors::gold, 0.12));
        glow.setColorAt(1, qoviAlpha(QoviColors::gold, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(rect());
    }
    // Set only after the glow is drawn, as the clip would cut it off.
    if (m_circle) {
        QPainterPath clip;
        clip.addEllipse(image);
        p.setClipPath(clip);
    }
    QoviTheme::drawLogo(p, image);
}
