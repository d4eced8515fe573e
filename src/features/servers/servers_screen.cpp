#include "features/servers/servers_screen.h"

#include "core/qovi_scope.h"
#include "core/theme/qovi_theme.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int kPad = 14;
constexpr int kBadge = 44;
constexpr int kMark = 22;
constexpr int kPingBlock = 76;
constexpr int kDividerY = NodeCard::kRowHeight;
constexpr int kCaptionY = kDividerY + 10;
constexpr int kChipsY = kCaptionY + 22;

QFont chipFont() { return QoviTheme::sora(12, 600); }

bool sameNodes(const QList<QoviNode> &a, const QList<QoviNode> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id)
            return false;
    return true;
}

} // namespace

// ---- NodeCard

QList<ChoiceChip> NodeCard::chips(const QoviNode &node, const QString &choice)
{
    QList<ChoiceChip> out;
    const QString autoValue = ServersState::autoLabel();
    out.append(ChoiceChip{autoValue, autoValue, choice == autoValue, {}});
    for (const QString &proto : node.protocols)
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
        if (x > kPad && x + w > right) {
            x = kPad;
            y += kChipHeight + kChipGap;
        }
        chip.rect = QRectF(x, y, w, kChipHeight);
        x += w + kChipGap;
    }
    return chips;
}

int NodeCard::height(const QoviNode &node, bool selected, const QString &choice, int width)
{
    if (!selected)
        return kRowHeight;
    const QList<ChoiceChip> placed = placeChips(chips(node, choice), width);
    return int(placed.last().rect.bottom()) + kPad;
}

QString NodeCard::protocolLine(const QoviNode &node)
{
    QStringList names;
    names.reserve(node.protocols.size());
    for (const QString &p : node.protocols)
        names << protoLabel(p);
    return names.join(QStringLiteral(" · "));
}

QColor NodeCard::pingColor(int pingMs)
{
    if (pingMs == 0)
        return QColor::fromRgba(QoviColors::textMuted);
    if (pingMs >= 999)
        return QColor::fromRgba(QoviColors::danger);
    return QColor::fromRgba(QoviColors::accent);
}

QColor NodeCard::barColor(double level)
{
    if (level < 0.4)
        return QColor::fromRgba(QoviColors::accent);
    if (level < 0.7)
        return QColor::fromRgba(QoviColors::goldLight);
    return QColor::fromRgba(QoviColors::danger);
}

// ---- NodeListModel

void NodeListModel::setCount(int count)
{
    beginResetModel();
    m_count = count;
    endResetModel();
}

void NodeListModel::touchAll()
{
    if (m_count > 0)
        emit dataChanged(index(0), index(m_count - 1));
}

// ---- NodeCardDelegate

NodeCardDelegate::NodeCardDelegate(ServersScreen *screen) : QStyledItemDelegate(screen), m_screen(screen) {}

QSize NodeCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const ServersState &s = m_screen->state();
    const QoviNode &node = s.nodes[index.row()];
    const int width = m_screen->list()->viewport()->width();
    const bool selected = node.id == s.selected().id;
    return {width, NodeCard::height(node, selected, s.protoFor(node.id), width - 4) + NodeCard::kGap};
}

void NodeCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int row = index.row();
    const ServersState &s = m_screen->state();
    if (row < 0 || row >= s.nodes.size())
        return;
    m_screen->markBuilt(row);
    const QoviNode &node = s.nodes[row];
    const bool selected = node.id == s.selected().id;
    const QRectF card = QRectF(option.rect).adjusted(2, 0, -2, -NodeCard::kGap);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal enter = m_screen->entranceProgress(row);
    if (enter < 1) {
        p->setOpacity(enter);
        p->translate((1 - enter) * 0.06 * card.width(), 0);
    }
    const qreal scale = m_screen->hoverScaleOf(row);
    if (scale != 1.0) {
        p->translate(card.center());
        p->scale(scale, scale);
        p->translate(-card.center());
    }
    p->translate(card.topLeft());
    const QRectF box(0, 0, card.width(), card.height());

    // Frame: plain card, or tinted and bordered with the accent (slightly heavier) when selected.
    const qreal e = m_screen->selectionEmphasis(node.id);
    const QColor fill = qoviMix(qoviAlpha(QoviColors::surface, 0.55), qoviAlpha(QoviColors::accent, 0.12), e);
    const QColor border = qoviMix(QColor::fromRgba(QoviColors::line), qoviAlpha(QoviColors::accent, 0.75), e);
    const qreal bw = 1 + 0.6 * e;
    p->setPen(QPen(border, bw));
    p->setBrush(fill);
    p->drawRoundedRect(box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 16, 16);

    // Badge with the country code.
    const QRectF badge(kPad, (NodeCard::kRowHeight - kBadge) / 2.0, kBadge, kBadge);
    if (selected) {
        p->setPen(Qt::NoPen);
        p->setBrush(QoviTheme::accentGradient(badge));
    } else {
        p->setPen(QPen(QColor::fromRgba(QoviColors::line), 1));
        p->setBrush(QColor::fromRgba(QoviColors::surfaceRaised));
    }
    p->drawRoundedRect(badge, 12, 12);
    p->setFont(QoviTheme::sora(14, 700));
    p->setPen(QColor::fromRgba(selected ? QoviColors::background : QoviColors::textPrimary));
    p->drawText(badge, Qt::AlignCenter, node.countryCode);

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
        const QPointF pts[3] = {mark.topLeft() + QPointF(6, 11.5), mark.topLeft() + QPointF(9.6, 15), mark.topLeft() + QPointF(16, 7.8)};
        p->drawPolyline(pts, 3);
    } else {
        p->setPen(QPen(QColor::fromRgba(QoviColors::textMuted), 1.6));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(mark.adjusted(1, 1, -1, -1));
    }

    const qreal pingRight = markX - 14;
    const qreal pingLeft = pingRight - kPingBlock;
    const QColor pc = NodeCard::pingColor(node.pingMs);
    const QFont pingFont = QoviTheme::sora(13, 600);
    const QString pingText = ServersScreen::_pingText(node.pingMs);
    const qreal textW = QFontMetricsF(pingFont).horizontalAdvance(pingText);
    p->setFont(pingFont);
    p->setPen(pc);
    p->drawText(QRectF(pingRight - textW - 1, 18, textW + 2, 20), Qt::AlignRight | Qt::AlignVCenter, pingText);
    p->drawPixmap(QPointF(pingRight - textW - 20, 21), QoviTheme::icon(QStringLiteral("screens/wifi"), 14, pc, p->device()->devicePixelRatioF()));
    const QRectF track(pingRight - 56, 46, 56, 4);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor::fromRgba(QoviColors::line));
    p->drawRoundedRect(track, 2, 2);
    const double fillLevel = std::clamp(NodeCard::barFill(node), 0.0, 1.0);
    if (fillLevel > 0) {
        p->setBrush(NodeCard::barColor(node.pingLevel));
        p->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fillLevel, track.height()), 2, 2);
    }

    // Name and protocols in the free width.
    const qreal textX = badge.right() + 14;
    const qreal textWidth = qMax<qreal>(0, pingLeft - 10 - textX);
    const TextStyle name = QoviTheme::text(TextRole::titleMedium);
    p->setFont(name.font);
    p->setPen(name.color);
    p->drawText(QRectF(textX, 15, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(name.font).elidedText(node.name, Qt::ElideRight, int(textWidth)));
    const TextStyle sub = QoviTheme::text(TextRole::bodyMedium);
    p->setFont(sub.font);
    p->setPen(QColor::fromRgba(QoviColors::textMuted));
    p->drawText(QRectF(textX, 38, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(sub.font).elidedText(NodeCard::protocolLine(node), Qt::ElideRight, int(textWidth)));

    if (selected) {
        p->setPen(QPen(QColor::fromRgba(QoviColors::line), 1));
        p->drawLine(QPointF(kPad, kDividerY + 0.5), QPointF(box.width() - kPad, kDividerY + 0.5));
        const TextStyle caption = QoviTheme::text(TextRole::labelSmall);
        p->setFont(caption.font);
        p->setPen(caption.color);
        p->drawText(QRectF(kPad, kCaptionY, box.width() - 2 * kPad, 16), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("Протокол"));
        const QList<ChoiceChip> placed = NodeCard::placeChips(NodeCard::chips(node, s.protoFor(node.id)), int(box.width()));
        const int hovered = m_screen->hoveredChip(row);
        p->setFont(chipFont());
        for (int i = 0; i < placed.size(); ++i) {
            const ChoiceChip &chip = placed[i];
            p->save();
            if (i == hovered) {
                p->translate(chip.rect.center());
                p->scale(ChoiceChip::kHoverScale, ChoiceChip::kHoverScale);
                p->translate(-chip.rect.center());
            }
            const QRectF r = chip.rect.adjusted(0.5, 0.5, -0.5, -0.5);
            p->setPen(QPen(chip.marked ? qoviAlpha(QoviColors::accent, 0.55) : QColor::fromRgba(QoviColors::line), 1));
            p->setBrush(chip.marked ? qoviAlpha(QoviColors::accent, 0.14) : QColor::fromRgba(QoviColors::surfaceRaised));
            p->drawRoundedRect(r, 10, 10);
            p->setPen(QColor::fromRgba(chip.marked ? QoviColors::accent : QoviColors::textSecondary));
            p->drawText(chip.rect, Qt::AlignCenter, chip.text);
            p->restore();
        }
    }
    p->restore();
}

// ---- ServersScreen

ServersScreen::ServersScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(&scope), m_state(serversProvider(scope).snapshot()), m_entranceTick(new QTimer(this)),
      m_hoverAnim(new QVariantAnimation(this)), m_selAnim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("serversScreen"));
    initScreenIcons();
    m_buttons = new QWidget;
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow->setSpacing(10);
    m_header = new PageHeader(QString::fromUtf8("Серверы"), headerText(*m_state), m_buttons, this);
    rebuildButtons(m_state->pinging);

    m_model = new NodeListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("nodeList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(24);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setMouseTracking(true);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    m_list->setItemDelegate(new NodeCardDelegate(this));
    m_list->setModel(m_model);
    m_list->viewport()->installEventFilter(this);
    m_model->setCount(int(m_state->nodes.size()));
    m_built.assign(size_t(m_state->nodes.size()), false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 0);
    column->setSpacing(18);
    column->addWidget(m_header);
    column->addWidget(m_list, 1);

    m_entranceTick->setInterval(16);
    connect(m_entranceTick, &QTimer::timeout, this, [this] {
        m_list->viewport()->update();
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

    serversProvider(scope).watch(this, [this](const ServersState &) {
        if (m_scope)
            apply(*serversProvider(*m_scope).snapshot());
    });

    // Once per run, after the first frame: the node list of the profile and a first ping round.
    runAfterFirstFrame(this, [this] {
        if (!m_scope)
            return;
        ServersController &servers = m_scope->read<ServersController>();
        if (!servers.loaded())
            servers.loadFromSub();
        if (!m_pinged) {
            m_pinged = true;
            servers.refreshPings(false);
        }
    });
}

QString ServersScreen::_pingText(int pingMs)
{
    if (pingMs == 0)
        return QString::fromUtf8("—");
    if (pingMs >= 999)
        return QString::fromUtf8("нет");
    return QString::number(pingMs) + QStringLiteral(" ms");
}

QString ServersScreen::headerText(const ServersState &state)
{
    return QString::number(state.nodes.size()) + QString::fromUtf8(" узла · выбран ") + state.selected().countryCode;
}

void ServersScreen::rebuildButtons(bool pinging)
{
    if (m_buttonsPinging == pinging)
        return;
    m_buttonsPinging = pinging;
    delete m_auto;
    delete m_refresh;
    // Both spin and ignore taps while a round runs.
    m_auto = new QoviButton(QString::fromUtf8("Авто-выбор"), QStringLiteral("screens/sparkle"), [this] {
        if (m_scope)
            m_scope->read<ServersController>().autoSelect();
    }, pinging, true, m_buttons);
    m_auto->setObjectName(QStringLiteral("autoSelect"));
    m_refreshLabel = pinging ? QString::fromUtf8("Пинг…") : QString::fromUtf8("Обновить");
    m_refresh = new QoviButton(m_refreshLabel, QStringLiteral("screens/bolt"), [this] {
        if (m_scope)
            m_scope->read<ServersController>().refreshPings(false);
    }, pinging, false, m_buttons);
    m_refresh->setObjectName(QStringLiteral("refreshPings"));
    m_buttonRow->addWidget(m_auto);
    m_buttonRow->addWidget(m_refresh);
}

void ServersScreen::apply(const ServersState &next)
{
    const std::shared_ptr<const ServersState> prev = m_state;
    m_state = serversProvider(*m_scope).snapshot();
    m_header->subtitleLabel()->setText(headerText(next));
    rebuildButtons(next.pinging);

    if (!sameNodes(prev->nodes, next.nodes)) {
        m_hoverRow = -1;
        m_hoverChip = -1;
        m_built.assign(size_t(next.nodes.size()), false);
        m_builtCount = 0;
        m_model->setCount(int(next.nodes.size()));
    } else {
        const bool heightsChanged = prev->selected().id != next.selected().id || prev->protoChoice != next.protoChoice;
        if (heightsChanged)
            m_list->doItemsLayout();
        m_list->viewport()->update();
    }
    if (prev->selected().id != next.selected().id) {
        m_prevSelected = prev->selected().id;
        m_selT = 0;
        m_selAnim->stop();
        m_selAnim->start();
    }
}

void ServersScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_entranceRows < 0)
        QTimer::singleShot(0, this, [this] { startEntrance(); });
}

void ServersScreen::startEntrance()
{
    if (m_entranceRows >= 0)
        return;
    // Only the first screenful plays the entrance; cards scrolled to later appear at rest.
    const int perScreen = m_list->viewport()->height() / (NodeCard::kRowHeight + NodeCard::kGap) + 1;
    m_entranceRows = std::min<int>(perScreen, int(m_state->nodes.size()));
    m_entranceClock.start();
    m_entranceTick->start();
}

qreal ServersScreen::entranceProgress(int row) const
{
    if (m_entranceRows < 0)
        return 0;
    if (row >= m_entranceRows)
        return 1;
    const qreal t = std::clamp((m_entranceClock.elapsed() - NodeCard::kStaggerMs * row) / qreal(NodeCard::kEntranceMs), 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

qreal ServersScreen::hoverScaleOf(int row) const
{
    return row == m_hoverRow ? 1 + (NodeCard::kHoverScale - 1) * m_hoverT : 1.0;
}

qreal ServersScreen::selectionEmphasis(const QString &nodeId) const
{
    const QString selected = m_state->selected().id;
    if (nodeId == selected)
        return m_selT;
    if (nodeId == m_prevSelected)
        return 1 - m_selT;
    return 0;
}

void ServersScreen::markBuilt(int row) const
{
    if (row >= 0 && size_t(row) < m_built.size() && !m_built[size_t(row)]) {
        m_built[size_t(row)] = true;
        ++m_builtCount;
    }
}

QRect ServersScreen::cardRect(int row) const
{
    return m_list->visualRect(m_model->index(row)).adjusted(2, 0, -2, -NodeCard::kGap);
}

QList<ChoiceChip> ServersScreen::chipsOf(int row) const
{
    const QoviNode &node = m_state->nodes[row];
    if (node.id != m_state->selected().id)
        return {};
    const QRect card = cardRect(row);
    QList<ChoiceChip> placed = NodeCard::placeChips(NodeCard::chips(node, m_state->protoFor(node.id)), card.width());
    for (ChoiceChip &chip : placed)
        chip.rect.translate(card.topLeft());
    return placed;
}

bool ServersScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            onHover(static_cast<QMouseEvent *>(event)->position().toPoint());
            break;
        case QEvent::Leave:
            onHover(QPoint(-1, -1));
            break;
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton) {
                const QPoint pos = me->position().toPoint();
                m_pressRow = -1;
                m_pressChip = -1;
                const QModelIndex index = m_list->indexAt(pos);
                if (index.isValid() && cardRect(index.row()).contains(pos)) {
                    m_pressRow = index.row();
                    const QList<ChoiceChip> chips = chipsOf(index.row());
                    for (int i = 0; i < chips.size(); ++i)
                        if (chips[i].rect.contains(pos))
                            m_pressChip = i;
                }
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton)
                onRelease(me->position().toPoint());
            return true;
        }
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
    int row = -1;
    int chip = -1;
    const QModelIndex index = m_list->indexAt(pos);
    if (index.isValid() && cardRect(index.row()).contains(pos)) {
        row = index.row();
        const QList<ChoiceChip> chips = chipsOf(row);
        for (int i = 0; i < chips.size(); ++i)
            if (chips[i].rect.contains(pos))
                chip = i;
    }
    if (row >= 0)
        m_list->viewport()->setCursor(Qt::PointingHandCursor);
    else
        m_list->viewport()->unsetCursor();
    if (row != m_hoverRow) {
        m_hoverRow = row;
        m_hoverT = 0;
        m_hoverAnim->stop();
        if (row >= 0) {
            m_hoverAnim->setStartValue(0.0);
            m_hoverAnim->setEndValue(1.0);
            m_hoverAnim->start();
        }
    }
    m_hoverChip = chip;
    m_list->viewport()->update();
}

void ServersScreen::onRelease(const QPoint &pos)
{
    const int pressRow = m_pressRow;
    const int pressChip = m_pressChip;
    m_pressRow = -1;
    m_pressChip = -1;
    if (!m_scope || pressRow < 0 || pressRow >= m_state->nodes.size())
        return;
    const QoviNode node = m_state->nodes[pressRow];
    if (pressChip >= 0) {
        // A chip is its own target: the card under it is not tapped.
        const QList<ChoiceChip> chips = chipsOf(pressRow);
        if (pressChip < chips.size() && chips[pressChip].rect.contains(pos))
            m_scope->read<ServersController>().chooseProto(node.id, chips[pressChip].value);
        return;
    }
    if (cardRect(pressRow).contains(pos))
        m_scope->read<ServersController>().select(node.id);
}
