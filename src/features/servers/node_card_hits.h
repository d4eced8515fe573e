#pragma once

#include "features/servers/node_card.h"

#include <QPoint>
#include <QRect>

class QListView;

// Where a point of a node list's viewport falls: on a card and, on the selected card, on one of
// its chips. Reads the list's NodeListModel and the places its view gives the rows.
class NodeCardHits {
public:
    struct Hit {
        int row = -1;
        int chip = -1;
    };

    explicit NodeCardHits(const QListView *list)
        : m_list(list)
    {
    }

    // The card's rectangle in the viewport: its row without the gap below it.
    QRect cardRect(int row) const;
    // The chips of the card in the viewport; none unless its node is the selected one.
    QList<ChoiceChip> chipsOf(int row) const;
    Hit at(const QPoint &pos) const;

private:
    const QListView *m_list;
};
