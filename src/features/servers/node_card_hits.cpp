/*
 * Turns a viewport point into a row and a chip index by repeating the layout used for painting,
 * without the hover scaling. A point has to lie on the card before its chips are tested, so a hit
 * can have a row without a chip but not a chip without a row.
 */
#include "features/servers/node_card_hits.h"

#include "features/servers/node_list_model.h"

#include <QListView>

QRect NodeCardHits::cardRect(int row) const
{
    return NodeCard::cardRect(m_list->visualRect(m_list->model()->index(row, 0)));
}

QList<ChoiceChip> NodeCardHits::chipsOf(int row) const
{
    const QModelIndex index = m_list->model()->index(row, 0);
    if (!index.data(NodeListModel::SelectedRole).toBool())
        return {};
    const QRect card = cardRect(row);
    QList<ChoiceChip> placed =
        NodeCard::placeChips(NodeCard::chips(index.data(NodeListModel::ProtocolsRole).toStringList(),
                                             index.data(NodeListModel::ChoiceRole).toString()),
                             card.width());
    // placeChips works from the card's corner, while positions passed to at() are in the viewport.
    for (ChoiceChip &chip : placed)
        chip.rect.translate(card.topLeft());
    return placed;
}

NodeCardHits::Hit NodeCardHits::at(const QPoint &pos) const
{
    Hit hit;
    const QModelIndex index = m_list->indexAt(pos);
    // indexAt also finds a row for points in the gap or the side insets; these count as no hit.
    if (!index.isValid() || !cardRect(index.row()).contains(pos))
        return hit;
    hit.row = index.row();
    const QList<ChoiceChip> chips = chipsOf(hit.row);
    for (int i = 0; i < chips.size(); ++i)
        if (chips[i].rect.contains(pos))
            hit.chip = i;
    return hit;
}
