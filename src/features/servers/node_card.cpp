/*
 * Works out the texts, colours and geometry of a server card from plain values, without painting.
 * The chips are built by chips(), placed by placeChips() and measured by selectedHeight(), so the
 * height follows the same line breaks as the chips. The hover inset keeps room inside the row for
 * the enlarged card.
 */
#include "features/servers/node_card.h"

#include "data/node.h"
#include "features/servers/servers_controller.h"
#include "widgets/theme/qovi_theme.h"

#include <QFontMetricsF>

#include <cmath>

QList<ChoiceChip> NodeCard::chips(const QStringList &protocols, const QString &choice)
{
    QList<ChoiceChip> out;
    const QString autoValue = ServersState::autoLabel();
    out.append(ChoiceChip{autoValue, autoValue, choice == autoValue, {}});
    // The label is only for display; the raw protocol is the chip's value and is what the choice
    // is compared with.
    for (const QString &proto : protocols)
        out.append(ChoiceChip{protoLabel(proto), proto, choice == proto, {}});
    return out;
}

QList<ChoiceChip> NodeCard::placeChips(QList<ChoiceChip> chips, int width)
{
    const QFontMetricsF fm(chipFont());
    const qreal right = width - kPad;
    qreal x = kPad;
    qreal y = kChipsY;
    for (ChoiceChip &chip : chips) {
        const qreal w = fm.horizontalAdvance(chip.text) + 26;
        // The first test keeps a chip wider than the card at the start of its line instead of
        // leaving an empty line above it.
        if (x > kPad && x + w > right) {
            x = kPad;
            y += kChipHeight + kChipGap;
        }
        chip.rect = QRectF(x, y, w, kChipHeight);
        x += w + kChipGap;
    }
    return chips;
}

int NodeCard::hoverInset(int extent)
{
    // One pixel more for the border, which straddles the card's edge.
    return int(std::ceil(extent * (kHoverScale - 1) / 2)) + 1;
}

QRect NodeCard::cardRect(const QRect &row)
{
    const int dx = hoverInset(row.width());
    const int dy = hoverInset(row.height() - kGap);
    // The card keeps its height; the gap below it shrinks by the top inset.
    return row.adjusted(dx, dy, -dx, dy - kGap);
}

int NodeCard::selectedHeight(const QStringList &protocols, const QString &choice, int width)
{
    const QList<ChoiceChip> placed = placeChips(chips(protocols, choice), width);
    // last() needs a non-empty list; chips() provides one even without protocols, as it adds the
    // automatic entry first.
    return int(placed.last().rect.bottom()) + kPad;
}

QFont NodeCard::chipFont()
{
    return QoviTheme::font(TextRole::choice);
}

QString NodeCard::protocolLine(const QStringList &protocols)
{
    QStringList names;
    names.reserve(protocols.size());
    for (const QString &p : protocols)
        names << protoLabel(p);
    return names.join(QStringLiteral(" · "));
}

QString NodeCard::pingText(int pingMs)
{
    if (pingMs == 0)
        return QString::fromUtf8("—");
    if (pingMs >= 999)
        return QString::fromUtf8("нет");
    return QString::number(pingMs) + QStringLiteral(" ms");
}

QColor NodeCard::pingColor(int pingMs)
{
    // The limits match pingText(): 0 is muted, 45 gets the accent and 999 or more is danger.
    if (pingMs == 0)
        return QColor::fromRgba(QoviColors::textMuted);
    if (pingMs >= 999)
        return QColor::fromRgba(QoviColors::danger);
    return QColor::fromRgba(QoviColors::accent);
}

QColor NodeCard::barColor(double level)
{
    // Each bound belongs to the higher step: 0.4 is already gold and 0.7 already danger.
    if (level < 0.4)
        return QColor::fromRgba(QoviColors::accent);
    if (level < 0.7)
        return QColor::fromRgba(QoviColors::goldLight);
    return QColor::fromRgba(QoviColors::danger);
}
