#pragma once

#include "features/servers/servers_controller.h"

#include <QAbstractListModel>

#include <functional>
#include <memory>

// The rows of the Servers screen: one per node of a servers state, with what its card shows.
class NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Qt::DisplayRole is the node's name.
    enum Role {
        IdRole = Qt::UserRole + 1,
        CountryRole,   // QString, the country code on the badge
        ProtocolsRole, // QStringList, the node's protocol labels in order
        PingRole,      // int, ms: 0 not measured, 999 unreachable
        PingLevelRole, // double, 0..1
        SelectedRole,  // bool
        ChoiceRole,    // QString, the stored transport choice: "Авто" or a protocol label
    };

    explicit NodeListModel(std::shared_ptr<const ServersState> state, QObject *parent = nullptr);

    const ServersState &state() const { return *m_state; }
    std::shared_ptr<const ServersState> snapshot() const { return m_state; }
    // Installs the next state. True when it holds other nodes (by id, in order): the rows are
    // reset; otherwise they change in place.
    bool setState(std::shared_ptr<const ServersState> next);

    // How the card writes a ping; screen readers hear it after the name (Qt::AccessibleTextRole).
    void setPingText(std::function<QString(int)> pingText) { m_pingText = std::move(pingText); }
    // A node over UDP only (Hysteria2, TUIC) whose delay no connection has measured yet: a TCP
    // probe cannot, so it shows "—" with this explanation.
    static bool delayUnmeasured(const QoviNode &node) { return node.udpOnly && node.pingMs == 0; }
    static QString unmeasuredDelayTip();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::shared_ptr<const ServersState> m_state;
    std::function<QString(int)> m_pingText;
    QString m_selectedId; // of m_state, found once per state
};
