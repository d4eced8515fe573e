#pragma once

#include "features/servers/node_card.h"
#include "features/servers/node_card_delegate.h"
#include "features/servers/node_card_hits.h"
#include "features/servers/servers_controller.h"

#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QoviScope;
class PageHeader;
class QoviButton;
class QHBoxLayout;
class QTimer;
class QVariantAnimation;
class NodeListModel;

// The servers screen: a header with the node count and the two round buttons, and a list that
// builds only the cards in view. It runs the cards' animations; the model, the delegate and the
// hit testing do the rest.
class ServersScreen : public QWidget, public NodeCardMotion {
    Q_OBJECT
public:
    explicit ServersScreen(QoviScope &scope, QWidget *parent = nullptr);

    static QString headerText(const ServersState &state);

    const ServersState &state() const;
    PageHeader *header() const { return m_header; }
    QoviButton *autoButton() const { return m_auto; }
    QoviButton *refreshButton() const { return m_refresh; }
    QString refreshLabel() const { return m_refreshLabel; }
    QListView *list() const { return m_list; }
    bool pinged() const { return m_pinged; }
    // The card's rectangle in the list's viewport, and where its chips are.
    QRect cardRect(int row) const { return m_hits.cardRect(row); }
    QList<ChoiceChip> chipsOf(int row) const { return m_hits.chipsOf(row); }
    // Rows built so far (painted at least once): only what has been in view.
    int cardsBuilt() const { return m_builtCount; }
    // Cards that play the entrance animation: the first screenful.
    int entranceRows() const { return m_entranceRows; }

    qreal entranceProgress(int row) const override;
    qreal hoverScaleOf(int row) const override;
    qreal selectionEmphasis(const QString &nodeId) const override;
    int hoveredChip(int row) const override { return row == m_hover.row ? m_hover.chip : -1; }
    void markBuilt(int row) const override;
    int keyboardRow() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void apply(std::shared_ptr<const ServersState> next);
    void rebuildButtons(bool pinging);
    void selectRow(int row);
    bool stepChip(int row, int step);
    void onRelease(const QPoint &pos);
    void onHover(const QPoint &pos);
    void startEntrance();

    QPointer<QoviScope> m_scope;
    PageHeader *m_header;
    QWidget *m_buttons;
    QHBoxLayout *m_buttonRow;
    QoviButton *m_auto = nullptr;
    QoviButton *m_refresh = nullptr;
    std::optional<bool> m_buttonsPinging;
    QString m_refreshLabel;
    NodeListModel *m_model;
    QListView *m_list = nullptr;
    NodeCardHits m_hits{nullptr};
    bool m_pinged = false;

    // Entrance of the first screenful.
    QElapsedTimer m_entranceClock;
    int m_entranceRows = -1;
    QTimer *m_entranceTick;
    mutable std::vector<bool> m_built;
    mutable int m_builtCount = 0;

    // Hover of a card and of a chip, and the press a release completes.
    NodeCardHits::Hit m_hover;
    NodeCardHits::Hit m_press;
    // The keyboard moved in the list since the last click: the current card shows its ring.
    bool m_keyboard = false;
    qreal m_hoverT = 0;
    QVariantAnimation *m_hoverAnim;

    // Selection change: the old card fades out of the accent look while the new one fades in.
    QString m_prevSelected;
    qreal m_selT = 1;
    QVariantAnimation *m_selAnim;
};
