/*
 * Draws an icon and label as one centred block and keeps the selected state. setSelected() records
 * the state at once, then moves m_emphasis to its target, by animation or in one jump. Icon and
 * label colours switch with m_selected, while the rail's tinted box fades with m_emphasis.
 */
#include "widgets/nav_button_face.h"

#include "widgets/navigation.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QPainter>
#include <QVariantAnimation>

NavButtonFace::NavButtonFace(QString icon, QString label, bool rail, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_label(std::move(label))
    , m_rail(rail)
    , m_anim(new QVariantAnimation(this))
{
    // Lets presses reach the HoverTap that wraps this face.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim->setDuration(kSelectMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_emphasis = v.toReal();
        update();
    });
}

void NavButtonFace::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // A running animation would go on overwriting m_emphasis. The new one starts from the value
    // reached, so unselecting at 0.6 fades from 0.6 to 0.
    m_anim->stop();
    const qreal target = selected ? 1.0 : 0.0;
    // The bottom bar and a rail not on screen take the final value directly.
    if (m_rail && isVisible()) {
        m_anim->setStartValue(m_emphasis);
        m_anim->setEndValue(target);
        m_anim->start();
    } else {
        m_emphasis = target;
        update();
    }
}

QSize NavButtonFace::sizeHint() const
{
    return m_rail ? QSize(76, 58) : QSize(64, NavLayout::kBottomHeight);
}

void NavButtonFace::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor muted = QColor::fromRgba(QoviColors::textMuted);
    const QColor accent = QColor::fromRgba(QoviColors::accent);
    QColor iconColor = m_selected ? accent : muted;
    QColor labelColor = m_selected ? accent : muted;
    if (m_rail) {
        labelColor = m_selected ? QColor::fromRgba(QoviColors::textSecondary) : muted;
        if (m_emphasis > 0)
            TintBox::paint(p, rect(), qoviAlpha(QoviColors::accent, 0.14 * m_emphasis),
                           qoviAlpha(QoviColors::accent, 0.4 * m_emphasis), QoviRadius::banner);
    }
    const int iconSize = 22;
    const QFont font = QoviTheme::font(m_rail ? TextRole::navRail : TextRole::navBar);
    const QFontMetrics fm(font);
    // With a 14 px label the block is 22 + 4 + 14 = 40 px, so in a height of 58 it starts at 9.
    const int block = iconSize + 4 + fm.height();
    const int top = (height() - block) / 2;
    QoviTheme::drawIcon(p, QPointF((width() - iconSize) / 2.0, top), m_icon, iconSize, iconColor);
    p.setFont(font);
    p.setPen(labelColor);
    const QString text = fm.elidedText(m_label, Qt::ElideRight, width() - 4);
    p.drawText(QRect(0, top + iconSize + 4, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, text);
}
