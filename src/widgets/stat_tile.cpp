/*
 * Draws a tile with a tinted icon square, a caption and a number with its unit, and counts the
 * number to each new value. The target and the shown number are kept apart: setValue() changes the
 * target and the text for screen readers at once, while the animation moves the shown number after
 * it and repaints. textArea() and rowScale() derive the text's place and size from the current
 * width, so a resize needs no stored layout.
 */
#include "widgets/stat_tile.h"

#include "widgets/accessible_role.h"
#include "widgets/animation_gate.h"
#include "widgets/page_chrome.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int kPad = 14;
constexpr int kSquare = 40;
constexpr int kIcon = 20;
constexpr int kGap = 12;
constexpr qreal kRadius = QoviRadius::row;
} // namespace

StatTile::StatTile(QString icon, QString label, const QString &value, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_label(std::move(label))
    , m_color(std::move(color))
    , m_target(parseValue(value))
    , m_shown(m_target)
    , m_anim(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    nameForReaders();
    m_anim->setDuration(kNumberMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.toDouble();
        update();
    });
}

double StatTile::parseValue(const QString &value)
{
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    // Text such as "nan" or "inf" converts successfully, hence the second check. " 12.5 " gives
    // 12.5; empty or non-numeric text gives 0.
    return ok && std::isfinite(number) ? number : 0.0;
}

QString StatTile::formatNumber(double number)
{
    return QString::number(number, 'f', 1);
}

void StatTile::nameForReaders()
{
    // The value it is heading to, with its unit: the animation in between is for the eyes.
    setAccessibleText(this, m_label + QStringLiteral(": ") + formatNumber(m_target) + QLatin1Char(' ') + unit());
}

bool StatTile::animating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void StatTile::setValue(const QString &value)
{
    const double next = parseValue(value);
    // Compared with the target, not the shown number, so that repeating a value mid-count lets the
    // count run on.
    if (next == m_target)
        return;
    m_target = next;
    nameForReaders();
    m_anim->stop();
    if (!AnimationGate::seen(this)) {
        // Nobody watches: no frames to spend, the number is simply up to date when shown.
        m_shown = next;
        update();
        return;
    }
    // Starts from what is on screen, so a change mid-count doesn't jump: on the way from 10 to 20,
    // a new value of 30 arriving at 15 counts from 15 to 30.
    m_anim->setStartValue(m_shown);
    m_anim->setEndValue(next);
    m_anim->start();
}

QSize StatTile::sizeHint() const
{
    return {220, kHeight};
}

QSize StatTile::minimumSizeHint() const
{
    // Comes to 28 + 40 + 12 + 40 = 120 px, leaving 40 px for the text.
    return {kPad * 2 + kSquare + kGap + 40, kHeight};
}

QRectF StatTile::textArea() const
{
    const qreal left = kPad + kSquare + kGap;
    // The text begins at 14 + 40 + 12 = 66 px; a tile 220 px wide leaves 140 px for it. The width
    // is held at zero when the tile is narrower than its fixed parts.
    return QRectF(left, kPad, qMax<qreal>(0, width() - left - kPad), height() - 2 * kPad);
}

qreal StatTile::rowScale() const
{
    const QFontMetricsF number(QoviTheme::font(TextRole::titleLarge));
    const QFontMetricsF unitFm(QoviTheme::font(TextRole::bodyMedium));
    // The 4 px gap before the unit is the one paintEvent() draws; both must agree or the row would
    // be scaled wrongly.
    const qreal needed = number.horizontalAdvance(shownText()) + 4 + unitFm.horizontalAdvance(unit());
    const qreal available = textArea().width();
    // Only ever shrinks: a row needing 200 px in 140 is drawn at 0.7. The floor of 0.05 keeps the
    // scale above zero when there is no room at all.
    return needed <= available || needed <= 0 ? 1.0 : qMax<qreal>(0.05, available / needed);
}

void StatTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QoviCard::paintBox(p, rect(), kRadius);

    const QRectF square(kPad, (height() - kSquare) / 2.0, kSquare, kSquare);
    QColor tint = m_color;
    tint.setAlphaF(0.14f);
    TintBox::paint(p, square, tint, Qt::transparent, QoviRadius::control, 0);
    QoviTheme::drawIcon(p, QPointF(square.center().x() - kIcon / 2.0, square.center().y() - kIcon / 2.0), m_icon, kIcon,
                        m_color);

    const QRectF area = textArea();
    const TextStyle labelStyle = QoviTheme::text(TextRole::labelSmall);
    const QFontMetricsF labelFm(labelStyle.font);
    p.setFont(labelStyle.font);
    p.setPen(labelStyle.color);
    // The local name already hides the method in its own initialiser, hence the explicit this.
    const QString caption = labelFm.elidedText(this->caption(), Qt::ElideRight, area.width());
    p.drawText(QPointF(area.left(), area.top() + labelFm.ascent() + 2), caption);

    // The number and its unit share one baseline; the row shrinks as a whole when narrow.
    const TextStyle numberStyle = QoviTheme::text(TextRole::titleLarge);
    const TextStyle unitStyle = QoviTheme::text(TextRole::bodyMedium);
    const QFontMetricsF numberFm(numberStyle.font);
    const qreal scale = rowScale();
    const qreal baseline = area.bottom() - numberFm.descent() - 2;
    p.save();
    // With the origin at the left end of the baseline, scaling leaves both the left edge and the
    // baseline in place.
    p.translate(area.left(), baseline);
    p.scale(scale, scale);
    p.setFont(numberStyle.font);
    p.setPen(numberStyle.color);
    const QString number = shownText();
    p.drawText(QPointF(0, 0), number);
    p.setFont(unitStyle.font);
    p.setPen(unitStyle.color);
    // The advance is measured unscaled, because the painter's transform already shrinks the
    // offset.
    p.drawText(QPointF(numberFm.horizontalAdvance(number) + 4, 0), unit());
    p.restore();
}
