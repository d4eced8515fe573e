#pragma once

#include "features/servers/servers_controller.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class QoviScope;
class PageHeader;
class QoviButton;
class QHBoxLayout;
class QTimer;
class QVariantAnimation;

// One protocol choice of the selected card.
struct ChoiceChip {
    QString text;  // what the chip shows
    QString value; // what a tap chooses: "Авто" or the protocol label itself
    bool marked = false;
    QRectF rect;   // filled in by the card's layout
    static constexpr qreal kHoverScale = 1.05;
};

// The geometry and look of one node card, painted by the list's delegate.
struct NodeCard {
    static constexpr int kRowHeight = 74;
    static constexpr int kGap = 10;
    static constexpr int kChipHeight = 30;
    static constexpr int kChipGap = 8;
    static constexpr int kEntranceMs = 300;
    static constexpr int kStaggerMs = 60;
    static constexpr qreal kHoverScale = 1.01;

    // "Авто" first, then one chip per protocol; marked by the stored choice, never by its text.
    static QList<ChoiceChip> chips(const QoviNode &node, const QString &choice);
    // The chips placed inside a card of `width`, wrapping onto further lines (rects relative to
    // the card's top-left corner).
    static QList<ChoiceChip> placeChips(QList<ChoiceChip> chips, int width);
    static int height(const QoviNode &node, bool selected, const QString &choice, int width);
    // The protocols under the name, each through protoLabel, joined with " · ".
    static QString protocolLine(const QoviNode &node);
    static QColor pingColor(int pingMs);
    static QColor barColor(double level);
    static double barFill(const QoviNode &node) { return node.pingMs == 0 ? 0.0 : node.pingLevel; }
};

class ServersScreen;

// Rows of the list: one per node of the current state; the delegate reads the nodes themselves.
class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setCount(int count);
    void touchAll();
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    QVariant data(const QModelIndex &, int) const override { return {}; }

private:
    int m_count = 0;
};

class NodeCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NodeCardDelegate(ServersScreen *screen);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ServersScreen *m_screen;
};

// The servers screen: a header with the node count and the two round buttons, and a list that
// builds only the cards in view.
class ServersScreen : public QWidget {
    Q_OBJECT
public:
    explicit ServersScreen(QoviScope &scope, QWidget *parent = nullptr);

    // "—" for 0, "N ms" for 1..998, "нет" for 999.
    static QString _pingText(int pingMs);
    static QString headerText(const ServersState &state);

    const ServersState &state() const { return *m_state; }
    PageHeader *header() const { return m_header; }
    QoviButton *autoButton() const { return m_auto; }
    QoviButton *refreshButton() const { return m_refresh; }
    QString refreshLabel() const { return m_refreshLabel; }
    QListView *list() const { return m_list; }
    bool pinged() const { return m_pinged; }
    // The card's rectangle in the list's viewport, and where its chips are.
    QRect cardRect(int row) const;
    QList<ChoiceChip> chipsOf(int row) const;
    // Rows built so far (painted at least once): only what has been in view.
    int cardsBuilt() const { return m_builtCount; }
    // Cards that play the entrance animation: the first screenful.
    int entranceRows() const { return m_entranceRows; }

    // What the delegate needs while painting.
    qreal entranceProgress(int row) const;
    qreal hoverScaleOf(int row) const;
    qreal selectionEmphasis(const QString &nodeId) const;
    int hoveredChip(int row) const { return row == m_hoverRow ? m_hoverChip : -1; }
    void markBuilt(int row) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void apply(const ServersState &next);
    void rebuildButtons(bool pinging);
    void onRelease(const QPoint &pos);
    void onHover(const QPoint &pos);
    void startEntrance();

    QPointer<QoviScope> m_scope;
    std::shared_ptr<const ServersState> m_state;
    PageHeader *m_header;
    QWidget *m_buttons;
    QHBoxLayout *m_buttonRow;
    QoviButton *m_auto = nullptr;
    QoviButton *m_refresh = nullptr;
    std::optional<bool> m_buttonsPinging;
    QString m_refreshLabel;
    QListView *m_list;
    NodeListModel *m_model;
    bool m_pinged = false;

    // Entrance of the first screenful.
    QElapsedTimer m_entranceClock;
    int m_entranceRows = -1;
    QTimer *m_entranceTick;
    mutable std::vector<bool> m_built;
    mutable int m_builtCount = 0;

    // Hover of a card and of a chip.
    int m_hoverRow = -1;
    int m_hoverChip = -1;
    int m_pressRow = -1;
    int m_pressChip = -1;
    qreal m_hoverT = 0;
    QVariantAnimation *m_hoverAnim;

    // Selection change: the old card fades out of the accent look while the new one fades in.
    QString m_prevSelected;
    qreal m_selT = 1;
    QVariantAnimation *m_selAnim;
};
