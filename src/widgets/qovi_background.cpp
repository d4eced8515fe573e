#include "widgets/qovi_background.h"

#include "widgets/animation_gate.h"
#include "widgets/theme/qovi_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>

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
    return m_tick && m_tick->isActive();
}

void QoviBackground::run(bool seen)
{
    if (!m_tick) {
        m_tick = new QTimer(this);
        m_tick->setInterval(kFrameMs);
        connect(m_tick, &QTimer::timeout, this, &QoviBackground::tick);
    }
    if (seen && !m_tick->isActive()) {
        m_clock.start();
        m_tick->start();
    } else if (!seen && m_tick->isActive()) {
        m_runMs += m_clock.elapsed();
        m_tick->stop();
    }
}

void QoviBackground::tick()
{
    // Forwards then backwards over two periods, endlessly.
    const qint64 cycle = 2 * qint64(kPeriodMs);
    const qreal u = qreal((m_runMs + m_clock.elapsed()) % cycle) / qreal(cycle);
    setPhase(u < 0.5 ? 2 * u : 2 - 2 * u);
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
    // Phases are kept to a fixed grid, so that the same phase always gives the same picture.
    const qreal stepped = std::round(t * kPhaseSteps) / kPhaseSteps;
    if (stepped == m_t)
        return;
    const qreal old = m_t;
    m_t = stepped;
    if (!isVisible())
        return;
    update(repaintArea(old, stepped));
}

QRegion QoviBackground::repaintArea(qreal from, qreal to) const
{
    // The glow moves by a whole device pixel only a few times a second.
    QRegion area = movedArea(QSizeF(size()), m_tint, from, to);
    const qreal before = glowShift(from);
    const qreal after = glowShift(to);
    if (before != after)
        area += glowArea(before).united(glowArea(after));
    return area;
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

qreal glowRadius(const QSizeF &size)
{
    return 1.25 * qMin(size.width(), size.height());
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
             glowRadius(size), tint);
    strokeTriangles(painter, size, tint, t);
}

qreal QoviBackground::glowShift(qreal t) const
{
    const qreal height = this->height();
    const qreal dpr = devicePixelRatioF();
    return std::round((glowCentreY(height, t) - glowCentreY(height, 0.0)) * dpr) / dpr;
}

QRect QoviBackground::glowArea(qreal shift) const
{
    // Beyond its radius the gradient is the plain page colour wherever its centre is.
    const qreal radius = glowRadius(QSizeF(size()));
    const QPointF centre(width() / 2.0, glowCentreY(height(), 0.0) + shift);
    const QRectF disc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    return disc.toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

void QoviBackground::paintEvent(QPaintEvent *event)
{
    // The glow only moves up and down, in whole device pixels: painted in place under the
    // repainted area, it needs no copy of the page in memory.
    const QSizeF area = QSizeF(size());
    QPainter p(this);
    p.setClipRegion(event->region());
    fillGlow(p, event->rect(), QPointF(area.width() / 2, glowCentreY(area.height(), 0.0) + glowShift(m_t)),
             glowRadius(area), m_tint);
    strokeTriangles(p, area, m_tint, m_t);
}
