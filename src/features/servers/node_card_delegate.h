#pragma once

#include <QStyledItemDelegate>

class QListView;

// What the delegate asks of the view it paints for: where its animations stand, and a note of
// each row painted.
class NodeCardMotion {
public:
    virtual ~NodeCardMotion() = default;
    virtual qreal entranceProgress(int row) const = 0;
    virtual qreal hoverScaleOf(int row) const = 0;
    virtual qreal selectionEmphasis(const QString &nodeId) const = 0;
    virtual int hoveredChip(int row) const = 0;
    virtual void markBuilt(int row) const = 0;
    // The row the keyboard moved to, shown with a focus ring; -1 while the keyboard is not in use.
    virtual int keyboardRow() const = 0;
};

// Paints a node card from the rows of a NodeListModel: the country badge, name and protocols,
// latency, the selection mark and, on the selected card, the protocol chips.
class NodeCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    NodeCardDelegate(const QListView *list, const NodeCardMotion *motion, QObject *parent);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QListView *m_list;
    const NodeCardMotion *m_motion;
};
