#include "widgets/qovi_background.h"

#include "core/theme/qovi_theme.h"
#include "widgets/animation_gate.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>
#include <random>

QoviBackground::QoviBackground(QColor tint, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_tint(std::move(tint))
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
        // Screens out of sight do not keep their glow; it is drawn again when next shown.
        m_glow = QImage();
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
    // The picture moves by at most a quarter pixel per step: finer phases look the same, so frames
    // in between are not painted again.
    const qreal stepped = std::round(t * kPhaseSteps) / kPhaseSteps;
    if (stepped == m_t)
        return;
    const qreal old = m_t;
    m_t = stepped;
    if (!isVisible())
        return;
    // The glow moves a whole device pixel only a few times a second; in between only the
    // triangles move, and only the places they leave and enter are painted again.
    if (glowOffset(old) != glowOffset(stepped)) {
        update();
        return;
    }
    update(movedArea(QSizeF(size()), m_tint, old, stepped));
}

QRegion QoviBackground::movedArea(const QSizeF &size, const QColor &tint, qreal from, qreal to)
{
    const QVector<BackgroundTriangle> before = triangles(size, tint, from);
    const QVector<BackgroundTriangle> after = triangles(size, tint, to);
    QRegion area;
    for (qsizetype i = 0; i < before.size() && i < after.size(); ++i) {
        // Room for the pen (1.1 wide, mitred corners) and antialiasing.
        const QRectF box = before[i].points.boundingRect().united(after[i].points.boundingRect());
        area += box.adjusted(-kStrokeMargin, -kStrokeMargin, kStrokeMargin, kStrokeMargin).toAlignedRect();
    }
    return area;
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

namespace {

// The glow's centre in pixels for a height and phase: -0.55 + 0.08 × sin(πt) in the unit where
// -1 is the top edge and +1 the bottom edge.
qreal glowCentreY(qreal height, qreal t)
{
    const double alignY = -0.55 + 0.08 * std::sin(std::numbers::pi * t);
    return height / 2 * (1 + alignY);
}

void fillGlow(QPainter &painter, const QRectF &area, const QPointF &centre, qreal radius, const QColor &tint)
{
    QRadialGradient glow(centre, qMax<qreal>(1, radius));
    glow.setColorAt(0, qoviMix(QColor::fromRgba(QoviColors::panel), tint, 0.16));
    glow.setColorAt(0.45, QColor::fromRgba(QoviColors::panel));
    glow.setColorAt(1, QColor::fromRgba(QoviColors::background));
    painter.fillRect(area, glow);
}

void strokeTriangles(QPainter &painter, const QSizeF &size, const QColor &tint, qreal t)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const BackgroundTriangle &tri : QoviBackground::triangles(size, tint, t)) {
        QPen pen(tri.color, 1.1);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.drawPolygon(tri.points);
    }
    painter.restore();
}

} // namespace

void QoviBackground::paintLayer(QPainter &painter, const QSizeF &size, const QColor &tint, qreal t)
{
    fillGlow(painter, QRectF(QPointF(0, 0), size), QPointF(size.width() / 2, glowCentreY(size.height(), t)),
             1.25 * qMin(size.width(), size.height()), tint);
    strokeTriangles(painter, size, tint, t);
}

qreal QoviBackground::glowOffset(qreal t) const
{
    const qreal height = this->height();
    const qreal dpr = devicePixelRatioF();
    // The image is drawn up by its extra height when the glow is at its highest (t = 0) and
    // moves down from there in whole device pixels.
    return std::round((glowCentreY(height, t) - glowCentreY(height, 0.0)) * dpr) / dpr - glowTravel(height, dpr);
}

qreal QoviBackground::glowTravel(qreal height, qreal dpr)
{
    return std::ceil((glowCentreY(height, 0.5) - glowCentreY(height, 0.0)) * dpr) / dpr;
}

void QoviBackground::paintEvent(QPaintEvent *event)
{
    // The glow only moves up and down: it is drawn once into an image taller than the area by
    // the glow's travel, for the size and tint, and each frame shows that image moved up by as
    // much as the glow is above its lowest point, so that it always covers the whole area.
    const QSizeF area = QSizeF(size());
    const qreal dpr = devicePixelRatioF();
    const qreal travel = glowTravel(area.height(), dpr);
    const qreal span = travel + 2;
    if (m_glow.isNull() || m_glowSize != size() || m_glowTint != m_tint || m_glow.devicePixelRatio() != dpr) {
        const QSizeF glowSize(area.width(), area.height() + span);
        // Three bytes a pixel: the glow is opaque and a fourth byte would only cost memory.
        m_glow = QImage((glowSize * dpr).toSize(), QImage::Format_RGB888);
        m_glow.setDevicePixelRatio(dpr);
        QPainter gp(&m_glow);
        fillGlow(gp, QRectF(QPointF(0, 0), glowSize),
                 QPointF(area.width() / 2, glowCentreY(area.height(), 0.0) + travel),
                 1.25 * qMin(area.width(), area.height()), m_tint);
        m_glowSize = size();
        m_glowTint = m_tint;
    }
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawImage(QPointF(0, glowOffset(m_t)), m_glow);
    strokeTriangles(p, area, m_tint, m_t);
}
