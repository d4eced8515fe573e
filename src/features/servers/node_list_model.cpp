/*
 * Serves a shared, read-only servers state as list rows. The model copies no nodes: data() looks
 * each value up in the held state, and setState swaps the whole state, then tells views either to
 * start over or to reread their rows. The selected id is cached beside the state and has to be
 * renewed with every swap.
 */
#include "features/servers/node_list_model.h"

namespace {

// Compares ids by position, so a reordered list counts as different, while a new ping or name does
// not.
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

NodeListModel::NodeListModel(std::shared_ptr<const ServersState> state, QObject *parent)
    : QAbstractListModel(parent)
    , m_state(std::move(state))
    , m_selectedId(m_state->selected().id)
{
}

bool NodeListModel::setState(std::shared_ptr<const ServersState> next)
{
    if (!sameNodes(m_state->nodes, next->nodes)) {
        beginResetModel();
        // The swap has to happen between the begin and end calls, as the row count may change.
        m_state = std::move(next);
        m_selectedId = m_state->selected().id;
        endResetModel();
        return true;
    }
    m_state = std::move(next);
    m_selectedId = m_state->selected().id;
    // The whole range is announced, which covers both the old and the new selected row. An empty
    // list has no valid index to announce.
    if (!m_state->nodes.isEmpty())
        emit dataChanged(index(0), index(int(m_state->nodes.size()) - 1));
    return false;
}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_state->nodes.size());
}

QString NodeListModel::unmeasuredDelayTip()
{
    return QString::fromUtf8("Задержка UDP-серверов измеряется через ядро во время подключения");
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_state->nodes.size())
        return {};
    const QoviNode &node = m_state->nodes[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return node.name;
    case Qt::AccessibleTextRole:
        // What a screen reader says for the card: the name and the ping as the card shows it.
        return m_pingText ? node.name + QStringLiteral(", ") + m_pingText(node.pingMs) : node.name;
    case Qt::ToolTipRole:
        return delayUnmeasured(node) ? unmeasuredDelayTip() : QVariant();
    case Qt::AccessibleDescriptionRole:
        return node.id == m_selectedId ? QString::fromUtf8("выбран") : QString();
    case IdRole:
        return node.id;
    case CountryRole:
        return node.countryCode;
    case ProtocolsRole:
        return node.protocols;
    case PingRole:
        return node.pingMs;
    case PingLevelRole:
        return node.pingLevel;
    case SelectedRole:
        return node.id == m_selectedId;
    case ChoiceRole:
        return m_state->protoFor(node.id);
    default:
        return {};
    }
}
