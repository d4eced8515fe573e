#include "widgets/qovi_background.h"

#include "core/theme/qovi_theme.h"
#include "widgets/animation_gate.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>
#include <random>

QoviBackground::QoviBackground(QColor tint, QWidget *child, QWidget *parent) : QWidget(parent), m_tint(std::move(tint))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    m_gate = new AnimationGate(this, [this](bool seen) { run(seen); });
}

bool QoviBackground::running() const
{
    return m_anim && m_anim->state() == QAbstractAnimation::Running;
}

void QoviBackground::run(bool seen)
{
    if (!seen) {
        if (m_anim)
            m_anim->pause();
        return;
    }
    if (!m_anim) {
        // Created when first shown: forwards then backwards, endlessly.
        m_anim = new QVariantAnimation(this);
        m_anim->setDuration(2 * kPeriodMs);
        m_anim->setKeyValueAt(0.0, 0.0);
        m_anim->setKeyValueAt(0.5, 1.0);
        m_anim->setKeyValueAt(1.0, 0.0);
        m_anim->setLoopCount(-1);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setPhase(v.toReal()); });
        m_anim->start();
    } else if (m_anim->state() == QAbstractAnimation::Paused) {
        m_anim->resume();
    } else if (m_anim->state() == QAbstractAnimation::Stopped) {
        m_anim->start();
    }
}

void QoviBackground::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void QoviBackground::setPhase(qreal t)
{
    if (t == m_t)
        return;
    m_t = t;
    update();
}

namespace {
// A uniform real in [0, 1) from 24 bits of the generator; the same for a given seed everywhere.
double uniform(std::mt19937 &gen)
{
    return double(gen() >> 8) / double(1u << 24);
}
} // namespace

QVector<BackgroundTriangle> QoviBackground::triangles(const QSizeF &size, const QColor &tint, qreal t)
{
    std::mt19937 gen(kSeed);
    QVector<BackgroundTriangle> out;
    out.reserve(kTriangles);
    for (int i = 0; i < kTriangles; ++i) {
        const double x = size.width() * uniform(gen);
        const double y = size.height() * uniform(gen);
        const double s = 4 + 12 * uniform(gen);
        const int c = int(gen() & 1u);
        const double a = 0.05 + 0.08 * uniform(gen);
        const double w = 3 * std::sin(i + 2 * std::numbers::pi * t);
        QColor color = c == 1 ? tint : QColor::fromRgba(QoviColors::gold);
        color.setAlphaF(float(a));
        QPolygonF poly;
        poly << QPointF(x, y + w) << QPointF(x + s, y + s + w) << QPointF(x - s, y + s + w);
        out.push_back({poly, color});
    }
    return out;
}

void QoviBackground::paintLayer(QPainter &painter, const QSizeF &size, const QColor &tint, qreal t)
{
    const double alignY = -0.55 + 0.08 * std::sin(std::numbers::pi * t);
    const QPointF centre(size.width() / 2, size.height() / 2 * (1 + alignY));
    const qreal radius = 1.25 * qMin(size.width(), size.height());
    QRadialGradient glow(centre, qMax<qreal>(1, radius));
    glow.setColorAt(0, qoviMix(QColor::fromRgba(QoviColors::panel), tint, 0.16));
    glow.setColorAt(0.45, QColor::fromRgba(QoviColors::panel));
    glow.setColorAt(1, QColor::fromRgba(QoviColors::background));
    painter.fillRect(QRectF(QPointF(0, 0), size), glow);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const BackgroundTriangle &tri : triangles(size, tint, t)) {
        QPen pen(tri.color, 1.1);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.drawPolygon(tri.points);
    }
    painter.restore();
}

void QoviBackground::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    if (m_layer.size() != px || m_layerT != m_t || m_layerTint != m_tint) {
        m_layer = QImage(px, QImage::Format_RGB32);
        m_layer.setDevicePixelRatio(dpr);
        QPainter lp(&m_layer);
        paintLayer(lp, QSizeF(size()), m_tint, m_t);
        m_layerT = m_t;
        m_layerTint = m_tint;
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), m_layer);
}
