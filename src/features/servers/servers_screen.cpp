/*
 * Shows the server nodes as a list of cards under a header with two buttons, and keeps the
 * animation values the cards are drawn from. Data comes in one way: the provider's watch callback
 * passes a snapshot to apply, which updates the header, the buttons and the model and starts the
 * selection fade. Input goes the other way: mouse and key events are caught in eventFilter and
 * become calls on ServersController, so a tap changes no selection here until a new state comes
 * back. The model holds the current state, and state() reads it from there.
 */
#include "features/servers/servers_screen.h"

#include "core/qovi_scope.h"
#include "core/russian_text.h"
#include "features/servers/node_list_model.h"
#include "widgets/first_frame.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_icons.h"
#include "widgets/theme/qovi_theme.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

// The model is created in the initializer list because state() reads through it, and the header
// text and the buttons below already need that state.
ServersScreen::ServersScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
    , m_model(new NodeListModel(serversProvider(scope).snapshot(), this))
    , m_entranceTick(new QTimer(this))
    , m_hoverAnim(new QVariantAnimation(this))
    , m_selAnim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("serversScreen"));
    initScreenIcons();
    m_buttons = new QWidget;
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow->setSpacing(10);
    m_header = new PageHeader(QString::fromUtf8("Серверы"), headerText(state()), m_buttons, this);
    rebuildButtons(state().pinging);

    m_list = new QListView(this);
    // Replaces the hit tester built on a null list in the header, so it has to happen before the
    // filters below can deliver a mouse event.
    m_hits = NodeCardHits(m_list);
    m_list->setObjectName(QStringLiteral("nodeList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Arrow keys move the current card; Enter or Space selects it.
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(QString::fromUtf8("Серверы"));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(24);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    // A card's height can change with the selection and the protocol choice, so the view must
    // measure rows one by one.
    m_list->setUniformItemSizes(false);
    // Without tracking, move events would come only while a button is held, and hovering would go
    // unnoticed.
    m_list->setMouseTracking(true);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    m_list->setItemDelegate(new NodeCardDelegate(m_list, this, this));
    m_model->setPingText(&NodeCard::pingText);
    m_list->setModel(m_model);
    // Two filters are needed because a scroll area gets its mouse events on the viewport, while
    // key presses and focus changes go to the list itself.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) { selectRow(index.row()); });
    m_built.assign(size_t(state().nodes.size()), false);

    auto *column = new QVBoxLayout(this);
    QMargins margins = QoviMetrics::pageMargins;
    margins.setBottom(0);
    column->setContentsMargins(margins);
    column->setSpacing(18);
    column->addWidget(m_header);
    column->addWidget(m_list, 1);
    keepToColumn(this, margins);

    m_entranceTick->setInterval(16);
    connect(m_entranceTick, &QTimer::timeout, this, [this] {
        m_list->viewport()->update();
        // The last card starts after one stagger step less than there are rows, so this waits one
        // step past its end. With 5 rows the last card starts at 4 steps and the timer runs until
        // 5 steps plus kEntranceMs, which leaves room for a final paint at rest.
        if (m_entranceClock.elapsed() > NodeCard::kStaggerMs * m_entranceRows + NodeCard::kEntranceMs)
            m_entranceTick->stop();
    });
    m_hoverAnim->setDuration(130);
    m_hoverAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_hoverAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hoverT = v.toReal();
        m_list->viewport()->update();
    });
    m_selAnim->setDuration(200);
    m_selAnim->setStartValue(0.0);
    m_selAnim->setEndValue(1.0);
    connect(m_selAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_selT = v.toReal();
        m_list->viewport()->update();
    });

    // The callback ignores the state it is handed and takes the snapshot instead, because apply
    // needs a shared pointer that the model can keep. m_scope is a QPointer and turns null once
    // the scope is destroyed, hence the test here and before the other controller calls.
    serversProvider(scope).watch(this, [this](const ServersState &) {
        if (m_scope)
            apply(serversProvider(*m_scope).snapshot());
    });

    // Once per run, after the first frame: the node list of the profile and a first ping round.
    runAfterFirstFrame(this, [this] {
        if (!m_scope)
            return;
        ServersController &servers = m_scope->read<ServersController>();
        // A list that is already loaded is left as it is. m_pinged belongs to this widget, so it
        // limits the first ping round per screen object, whatever the controller has loaded.
        if (!servers.loaded())
            servers.loadFromSub();
        if (!m_pinged) {
            m_pinged = true;
            servers.refreshPings(false);
        }
    });
}

// Read from the model on each call, with no second copy to keep in step. Code that needs the old
// values after setState must hold the snapshot, as apply does.
const ServersState &ServersScreen::state() const
{
    return m_model->state();
}

// The three noun forms are those Russian uses after 1, after 2 and after 5; RussianText::count
// picks one by the number of nodes.
QString ServersScreen::headerText(const ServersState &state)
{
    return RussianText::count(state.nodes.size(), QString::fromUtf8("узел"), QString::fromUtf8("узла"),
                              QString::fromUtf8("узлов")) +
           QString::fromUtf8(" · выбран ") + state.selected().countryCode;
}

void ServersScreen::rebuildButtons(bool pinging)
{
    // The optional is empty until the first call, and an empty optional equals neither true nor
    // false. So the constructor's call gets through even with pinging false and creates the
    // buttons, while later calls with an unchanged value stop here.
    if (m_buttonsPinging == pinging)
        return;
    m_buttonsPinging = pinging;
    m_refreshLabel = pinging ? QString::fromUtf8("Пинг…") : QString::fromUtf8("Обновить");
    if (m_auto) {
        // The tap that started the round may still be running in one of them: changed in place.
        m_auto->setBusy(pinging);
        m_refresh->setBusy(pinging);
        m_refresh->setLabel(m_refreshLabel);
        return;
    }
    // Both spin and ignore taps while a round runs.
    m_auto = new QoviButton(
        QString::fromUtf8("Авто-выбор"), QStringLiteral("auto_awesome"),
        [this] {
            if (m_scope)
                m_scope->read<ServersController>().autoSelect();
        },
        pinging, true, m_buttons);
    m_auto->setObjectName(QStringLiteral("autoSelect"));
    m_refresh = new QoviButton(
        m_refreshLabel, QStringLiteral("bolt"),
        [this] {
            if (m_scope)
                m_scope->read<ServersController>().refreshPings(false);
        },
        pinging, false, m_buttons);
    m_refresh->setObjectName(QStringLiteral("refreshPings"));
    m_buttonRow->addWidget(m_auto);
    m_buttonRow->addWidget(m_refresh);
}

void ServersScreen::apply(std::shared_ptr<const ServersState> next)
{
    // Holding the old snapshot keeps its data alive after the model switches to the new one; the
    // comparisons and m_prevSelected below depend on it.
    const std::shared_ptr<const ServersState> prev = m_model->snapshot();
    m_header->subtitleLabel()->setText(headerText(*next));
    rebuildButtons(next->pinging);

    const bool moved = prev->selected().id != next->selected().id;
    // Decides whether the rows must be measured again. A state that differs only in its pings
    // leaves both flags false, so it causes no new layout and the list is not disturbed during a
    // ping round.
    const bool heightsChanged = moved || prev->protoChoice != next->protoChoice;
    if (m_model->setState(next)) {
        // Another list: its cards are built again as they come into view.
        m_hover = {};
        m_built.assign(size_t(next->nodes.size()), false);
        m_builtCount = 0;
    } else if (heightsChanged) {
        m_list->doItemsLayout();
    }
    if (moved) {
        m_prevSelected = prev->selected().id;
        // Starting at 0 gives the old card emphasis 1 and the new one 0, the look they had before
        // the change, so the fade begins without a jump. The stop is needed because start does
        // nothing on an animation that is still running.
        m_selT = 0;
        m_selAnim->stop();
        m_selAnim->start();
    }
}

void ServersScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The zero timer lets pending layout finish first, as startEntrance measures the viewport
    // height. Two shows in a row may queue two calls; the second one ends at the check in
    // startEntrance.
    if (m_entranceRows < 0)
        QTimer::singleShot(0, this, [this] { startEntrance(); });
}

void ServersScreen::startEntrance()
{
    if (m_entranceRows >= 0)
        return;
    // Only the first screenful plays the entrance; cards scrolled to later appear at rest.
    const int perScreen = m_list->viewport()->height() / (NodeCard::kRowHeight + NodeCard::kGap) + 1;
    // The extra 1 above counts a card cut off at the bottom: if card and gap took 100 pixels, a
    // viewport of 650 would give 6 + 1 = 7. With no nodes this becomes 0, which still counts as
    // started, so nodes that arrive later appear at rest.
    m_entranceRows = std::min<int>(perScreen, int(state().nodes.size()));
    m_entranceClock.start();
    m_entranceTick->start();
}

// Before the start each card stays at 0, so none flashes in its final place and then jumps back to
// animate.
qreal ServersScreen::entranceProgress(int row) const
{
    if (m_entranceRows < 0)
        return 0;
    if (row >= m_entranceRows)
        return 1;
    // Row n begins n stagger steps after the clock started. Until then the difference is negative
    // and the clamp holds it at 0; after kEntranceMs it stays at 1. The easing puts most of the
    // motion early: half the time gives 0.875 of the way.
    const qreal t =
        std::clamp((m_entranceClock.elapsed() - NodeCard::kStaggerMs * row) / qreal(NodeCard::kEntranceMs), 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

// Grows from 1 to kHoverScale as m_hoverT goes from 0 to 1. Just the row in m_hover is scaled, so
// a card the pointer leaves drops back to 1 at once, without shrinking gradually.
qreal ServersScreen::hoverScaleOf(int row) const
{
    return row == m_hover.row ? 1 + (NodeCard::kHoverScale - 1) * m_hoverT : 1.0;
}

// The two values add up to 1 during a change: at m_selT 0.25 the new card has 0.25 and the old one
// 0.75. Before any change m_selT is 1, so the selected card has its full look from the start.
qreal ServersScreen::selectionEmphasis(const QString &nodeId) const
{
    const QString selected = state().selected().id;
    if (nodeId == selected)
        return m_selT;
    if (nodeId == m_prevSelected)
        return 1 - m_selT;
    return 0;
}

// The flag makes a row count once however often it is reported. The method is const in the
// interface it overrides, which is why the flags and the counter are mutable.
void ServersScreen::markBuilt(int row) const
{
    if (row >= 0 && size_t(row) < m_built.size() && !m_built[size_t(row)]) {
        m_built[size_t(row)] = true;
        ++m_builtCount;
    }
}

int ServersScreen::keyboardRow() const
{
    return m_keyboard && m_list->hasFocus() ? m_list->currentIndex().row() : -1;
}

// Returning true ends an event here; returning false lets the list handle it as well, which keeps
// its own arrow and Enter handling working.
bool ServersScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::FocusIn) {
        const auto *focus = static_cast<QFocusEvent *>(event);
        if (keyboardFocusReason(focus->reason())) {
            m_keyboard = true;
            // Arriving by Tab starts at the selected card.
            if (!m_list->currentIndex().isValid() && m_model->rowCount() > 0) {
                const QList<QoviNode> &nodes = state().nodes;
                const auto at = std::find_if(nodes.begin(), nodes.end(),
                                             [this](const QoviNode &n) { return n.id == state().selectedId; });
                // If the selected id is not among the nodes, the first card becomes current
                // instead.
                m_list->setCurrentIndex(m_model->index(at == nodes.end() ? 0 : int(at - nodes.begin()), 0));
            }
            m_list->viewport()->update();
        }
        return false;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!m_keyboard) {
            m_keyboard = true;
            m_list->viewport()->update();
        }
        const int row = m_list->currentIndex().row();
        // Space is handled here because the view emits activated for Enter but not for Space. A
        // row of -1 means there is no current card.
        if (key->key() == Qt::Key_Space && row >= 0) {
            selectRow(row);
            return true;
        }
        if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
            return stepChip(row, key->key() == Qt::Key_Right ? 1 : -1);
        return false;
    }
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            onHover(static_cast<QMouseEvent *>(event)->position().toPoint());
            break;
        case QEvent::Leave:
            // A point outside the viewport hits no card, so the normal hover path clears the
            // cursor and the growth.
            onHover(QPoint(-1, -1));
            break;
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (m_keyboard) {
                m_keyboard = false;
                m_list->viewport()->update();
            }
            // The press just records its target; onRelease decides whether it was a tap. Both
            // events are kept from the view, so its own click handling does not run beside this
            // one.
            if (me->button() == Qt::LeftButton)
                m_press = m_hits.at(me->position().toPoint());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton)
                onRelease(me->position().toPoint());
            return true;
        }
        // The second press of a double click arrives as this event and does not set m_press, so
        // the release after it finds the press already emptied.
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ServersScreen::onHover(const QPoint &pos)
{
    const NodeCardHits::Hit hit = m_hits.at(pos);
    if (hit.row >= 0)
        m_list->viewport()->setCursor(Qt::PointingHandCursor);
    else
        m_list->viewport()->unsetCursor();
    // The growth restarts only when the row changes. Moving between chips of one card lets it run
    // on, and the repaint at the end shows the new chip.
    if (hit.row != m_hover.row) {
        m_hoverT = 0;
        m_hoverAnim->stop();
        if (hit.row >= 0) {
            m_hoverAnim->setStartValue(0.0);
            m_hoverAnim->setEndValue(1.0);
            m_hoverAnim->start();
        }
    }
    m_hover = hit;
    m_list->viewport()->update();
}

void ServersScreen::selectRow(int row)
{
    if (m_scope && row >= 0 && row < state().nodes.size())
        m_scope->read<ServersController>().select(state().nodes[row].id);
}

bool ServersScreen::stepChip(int row, int step)
{
    // Left and Right move the choice along the chips the selected card shows.
    const QList<ChoiceChip> chips = m_hits.chipsOf(row);
    if (!m_scope || chips.isEmpty())
        return false;
    const auto marked = std::find_if(chips.begin(), chips.end(), [](const ChoiceChip &c) { return c.marked; });
    // Returns true for a handled key even when nothing moves. With three chips and the middle one
    // marked, Right goes from 1 to 2; another Right is clamped to 2 and makes no call. If none is
    // marked, counting starts at 0.
    const int at = marked == chips.end() ? 0 : int(marked - chips.begin());
    const int next = std::clamp(at + step, 0, int(chips.size()) - 1);
    if (next != at)
        m_scope->read<ServersController>().chooseProto(state().nodes[row].id, chips[next].value);
    return true;
}

void ServersScreen::onRelease(const QPoint &pos)
{
    // Taken and cleared in one step, so one press can complete at most one release. The row is
    // checked again below because the list may have become shorter in between.
    const NodeCardHits::Hit press = std::exchange(m_press, {});
    if (!m_scope || press.row < 0 || press.row >= state().nodes.size())
        return;
    const QString nodeId = state().nodes[press.row].id;
    if (press.chip >= 0) {
        // A chip is its own target: the card under it is not tapped.
        const QList<ChoiceChip> chips = m_hits.chipsOf(press.row);
        if (press.chip < chips.size() && chips[press.chip].rect.contains(pos))
            m_scope->read<ServersController>().chooseProto(nodeId, chips[press.chip].value);
        return;
    }
    // The tap counts only if the pointer is still over the card it was pressed on; dragging off
    // before letting go cancels it.
    if (m_hits.cardRect(press.row).contains(pos))
        m_scope->read<ServersController>().select(nodeId);
}
