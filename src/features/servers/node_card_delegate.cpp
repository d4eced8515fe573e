/*
 * Sizes and draws one node card for a list view. The node's values come from the model by role
 * and, when painting, the animation values come from NodeCardMotion, so the delegate keeps no
 * state per row. Painting moves the origin to the card's corner and works in card coordinates from
 * there: frame, badge, mark, latency, texts, then the chips of a selected card. Sizing and
 * painting both take the chip layout from NodeCard and have to agree on the card's width, or the
 * chips no longer fit their row.
 */
#include "features/servers/node_card_delegate.h"

#include "features/servers/node_card.h"
#include "features/servers/node_list_model.h"
#include "widgets/country_badge.h"
#include "widgets/keyboard_focus.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QListView>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kPad = NodeCard::kPad;
constexpr int kBadge = 44;
constexpr int kMark = 22;
// Width kept free for the latency left of the mark; the name column ends 10 px before it.
constexpr int kPingBlock = 76;
constexpr int kDividerY = NodeCard::kRowHeight;

} // namespace

// Both pointers are borrowed and used on every size or paint request, so the list and the motion
// must outlive the delegate's use.
NodeCardDelegate::NodeCardDelegate(const QListView *list, const NodeCardMotion *motion, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_list(list)
    , m_motion(motion)
{
}

QSize NodeCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_list->viewport()->width();
    // Chips wrap at the card's width, not the row's, hence the inset taken off both sides. Wrapped
    // for a wider card they could need fewer lines than paint draws, and the last line would leave
    // the row.
    const int height = index.data(NodeListModel::SelectedRole).toBool()
                           ? NodeCard::selectedHeight(index.data(NodeListModel::ProtocolsRole).toStringList(),
                                                      index.data(NodeListModel::ChoiceRole).toString(),
                                                      width - 2 * NodeCard::hoverInset(width))
                           : NodeCard::kRowHeight;
    // The gap belongs to the row: an unselected one is 74 + 10 = 84 px high.
    return {width, height + NodeCard::kGap};
}

void NodeCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    const int row = index.row();
    // Reported before the entrance progress is read, so the view already knows of this row when
    // asked.
    m_motion->markBuilt(row);
    const bool selected = index.data(NodeListModel::SelectedRole).toBool();
    const QStringList protocols = index.data(NodeListModel::ProtocolsRole).toStringList();
    const int pingMs = index.data(NodeListModel::PingRole).toInt();
    const double pingLevel = index.data(NodeListModel::PingLevelRole).toDouble();
    const QRectF card = QRectF(NodeCard::cardRect(option.rect));

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal enter = m_motion->entranceProgress(row);
    // The card fades in while sliding left into place: halfway, a 400 px card is half opaque and
    // 0.5 * 0.06 * 400 = 12 px to the right.
    if (enter < 1) {
        p->setOpacity(enter);
        p->translate((1 - enter) * 0.06 * card.width(), 0);
    }
    const qreal scale = m_motion->hoverScaleOf(row);
    if (scale != 1.0) {
        // Scaling works about the origin, so the centre is moved there and back; otherwise the
        // card would drift away as it grows.
        p->translate(card.center());
        p->scale(scale, scale);
        p->translate(-card.center());
    }
    // Everything below is relative to the card's corner, as the chip rectangles from placeChips
    // are.
    p->translate(card.topLeft());
    const QRectF box(0, 0, card.width(), card.height());

    // Frame: plain card, or tinted and bordered with the accent (slightly heavier) when selected.
    const qreal e = m_motion->selectionEmphasis(index.data(NodeListModel::IdRole).toString());
    // The frame blends with the emphasis, from a 1 px border at 0 to 1.6 px at 1, while badge,
    // mark and chips switch at once with the selected flag.
    const QColor fill = qoviMix(qoviAlpha(QoviColors::surface, 0.55), qoviAlpha(QoviColors::accent, 0.12), e);
    const QColor border = qoviMix(QColor::fromRgba(QoviColors::line), qoviAlpha(QoviColors::accent, 0.75), e);
    const qreal bw = 1 + 0.6 * e;
    TintBox::paint(*p, box, fill, border, QoviRadius::row, bw);
    if (m_motion->keyboardRow() == row)
        paintFocusRing(*p, box, QoviRadius::row, selected);

    // Badge with the country code.
    const QRectF badge(kPad, (NodeCard::kRowHeight - kBadge) / 2.0, kBadge, kBadge);
    CountryBadge::paint(
        *p, badge, index.data(NodeListModel::CountryRole).toString(),
        {selected ? CountryBadge::Tone::accent : CountryBadge::Tone::plain, QoviRadius::control, TextRole::codeList});

    // Mark and latency at the right.
    const qreal markX = box.width() - kPad - kMark;
    const QRectF mark(markX, (NodeCard::kRowHeight - kMark) / 2.0, kMark, kMark);
    if (selected) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(QoviColors::accent));
        p->drawEllipse(mark);
        QPen tick(QColor::fromRgba(QoviColors::background), 2.2);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p->setPen(tick);
        const QPointF pts[3] = {mark.topLeft() + QPointF(6, 11.5), mark.topLeft() + QPointF(9.6, 15),
                                mark.topLeft() + QPointF(16, 7.8)};
        p->drawPolyline(pts, 3);
    } else {
        p->setPen(QPen(QColor::fromRgba(QoviColors::textMuted), 1.6));
        p->setBrush(Qt::NoBrush);
        // Drawn 1 px inside, so the 1.6 px stroke, 0.8 px of it outward, stays within the mark's
        // square.
        p->drawEllipse(mark.adjusted(1, 1, -1, -1));
    }

    // The right side is laid out from the edge inward: on a 400 px card the mark starts at 364,
    // the latency ends at 350 and its block starts at 274.
    const qreal pingRight = markX - 14;
    const qreal pingLeft = pingRight - kPingBlock;
    const QColor pc = NodeCard::pingColor(pingMs);
    const QFont pingFont = QoviTheme::font(TextRole::emphasis);
    const QString pingText = NodeCard::pingText(pingMs);
    const qreal textW = QFontMetricsF(pingFont).horizontalAdvance(pingText);
    p->setFont(pingFont);
    p->setPen(pc);
    p->drawText(QRectF(pingRight - textW - 1, 18, textW + 2, 20), Qt::AlignRight | Qt::AlignVCenter, pingText);
    QoviTheme::drawIcon(*p, QPointF(pingRight - textW - 20, 21), QStringLiteral("wifi"), 14, pc);
    const QRectF track(pingRight - 56, 46, 56, 4);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor::fromRgba(QoviColors::line));
    p->drawRoundedRect(track, 2, 2);
    // An unmeasured ping gives 0 and leaves the track empty; a level of 0.5 fills 28 of its 56 px.
    const double fillLevel = std::clamp(NodeCard::barFill(pingMs, pingLevel), 0.0, 1.0);
    if (fillLevel > 0) {
        p->setBrush(NodeCard::barColor(pingLevel));
        p->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fillLevel, track.height()), 2, 2);
    }

    // Name and protocols in the free width.
    const qreal textX = badge.right() + 14;
    // On a 400 px card this is 274 - 10 - 72 = 192 px. On a very narrow one the difference turns
    // negative, so it stops at 0.
    const qreal textWidth = qMax<qreal>(0, pingLeft - 10 - textX);
    const TextStyle name = QoviTheme::text(TextRole::titleMedium);
    p->setFont(name.font);
    p->setPen(name.color);
    p->drawText(
        QRectF(textX, 15, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(name.font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, int(textWidth)));
    const TextStyle sub = QoviTheme::text(TextRole::bodyMedium);
    p->setFont(sub.font);
    p->setPen(QColor::fromRgba(QoviColors::textMuted));
    p->drawText(QRectF(textX, 38, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(sub.font).elidedText(NodeCard::protocolLine(protocols), Qt::ElideRight, int(textWidth)));

    if (selected) {
        p->setPen(QPen(QColor::fromRgba(QoviColors::line), 1));
        // The half pixel centres the 1 px line on a pixel row; on a whole coordinate antialiasing
        // would smear it over two.
        p->drawLine(QPointF(kPad, kDividerY + 0.5), QPointF(box.width() - kPad, kDividerY + 0.5));
        const TextStyle caption = QoviTheme::text(TextRole::labelSmall);
        p->setFont(caption.font);
        p->setPen(caption.color);
        p->drawText(QRectF(kPad, NodeCard::kCaptionY, box.width() - 2 * kPad, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    QString::fromUtf8("Протокол"));
        // The position in this list is what hoveredChip is compared with, so both must count the
        // chips in the same order.
        const QList<ChoiceChip> placed = NodeCard::placeChips(
            NodeCard::chips(protocols, index.data(NodeListModel::ChoiceRole).toString()), int(box.width()));
        const int hovered = m_motion->hoveredChip(row);
        p->setFont(NodeCard::chipFont());
        for (int i = 0; i < placed.size(); ++i) {
            const ChoiceChip &chip = placed[i];
            // Saved per chip, so that the hover scale of one does not carry over to the next.
            p->save();
            if (i == hovered) {
                p->translate(chip.rect.center());
                p->scale(ChoiceChip::kHoverScale, ChoiceChip::kHoverScale);
                p->translate(-chip.rect.center());
            }
            TintBox::paint(*p, chip.rect,
                           chip.marked ? qoviAlpha(QoviColors::accent, 0.14)
                                       : QColor::fromRgba(QoviColors::surfaceRaised),
                           chip.marked ? qoviAlpha(QoviColors::accent, 0.55) : QColor::fromRgba(QoviColors::line),
                           QoviRadius::small);
            p->setPen(QColor::fromRgba(chip.marked ? QoviColors::accent : QoviColors::textSecondary));
            p->drawText(chip.rect, Qt::AlignCenter, chip.text);
            p->restore();
        }
    }
    // The view's painter goes on to other rows, so opacity, transform and pens must not leak out
    // of this one.
    p->restore();
}
