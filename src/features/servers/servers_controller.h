#pragma once

#include "core/state_holder.h"
#include "data/node.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class QoviScope;

// The server list: the nodes of the current profile, the selected node and the user's transport
// choice per node. Immutable.
struct ServersState {
    QList<QoviNode> nodes; // never empty
    QString selectedId;
    bool pinging = false;
    bool loading = false;
    QMap<QString, QString> protoChoice; // node id -> protocol label; absent means automatic

    struct Changes {
        std::optional<QList<QoviNode>> nodes;
        std::optional<QString> selectedId;
        std::optional<bool> pinging;
        std::optional<bool> loading;
        std::optional<QMap<QString, QString>> protoChoice;
    };
    ServersState copyWith(const Changes &changes) const;

    // The node with selectedId, else the first node.
    const QoviNode &selected() const;
    QString protoFor(const QString &nodeId) const;
    // Outbound tag of the chosen transport of the selected node; none on automatic choice.
    std::optional<QString> selectedTag() const;
    // Every outbound tag of the selected node, in the order of its protocols.
    QStringList selectedNodeTags() const;

    // The two built-in nodes, shown until a profile supplies others.
    static ServersState initial();
    // Stands for automatic choice of node or transport.
    static QString autoLabel();

    bool operator==(const ServersState &) const = default;
};

// Loads the nodes of the profile, measures their latency with a TCP connect, picks the fastest
// on request and reconnects when the selection changes during a connection.
class ServersController : public QObject {
    Q_OBJECT
public:
    explicit ServersController(QoviScope &scope);

    StateHolder<ServersState> &state() { return m_state; }
    const ServersState &current() const { return m_state.value(); }
    // A non-empty list has come from the profile at least once.
    bool loaded() const { return m_loaded; }

    // None of these fails.
    QCoro::Task<> loadFromSub();
    QCoro::Task<> refreshPings(bool autoSelect = false);
    QCoro::Task<> autoSelect();
    void select(QString nodeId);
    void chooseProto(QString nodeId, QString label);

    // Connect time in ms clamped to 1..998, or 999 when the host cannot be reached within 3 s.
    static QCoro::Task<int> tcpPing(QString host, quint16 port);
    // qovi-cli measures through a core that another process runs.
    void setThroughCore(bool on) { m_forceCore = on; }
    void selectFastest();

    // At most this many connects of a ping round run at the same time.
    static constexpr int kMaxConcurrentPings = 64;
    // The port a ping connects to: 443; tests point it at a local one.
    void setPingPort(quint16 port) { m_pingPort = port; }
    // Delay of one outbound through the running core's control API, as its urltest group
    // measures it: 1..998 ms, 999 when the core got no answer from `checkUrl` in 3 s, none when
    // the core did not answer for that outbound.
    static QCoro::Task<std::optional<int>> coreDelay(QString tag, QString checkUrl);

private:
    // Whether a ping round measures through the core: while connected, or when asked to.
    bool _throughCore() const;
    void _applyLive();
    void install(ServersState next) { m_state.publish(std::move(next)); }
    // Results by node id, measured on `nodes`; through the core when `checkUrl` is given.
    static QCoro::Task<QMap<QString, int>>
    _pingAll(QList<QoviNode> nodes, quint16 port, std::optional<QString> checkUrl, QMap<QString, QString> protoChoice);
    // Installs a node list from the profile; a lost selection goes to the best node when asked.
    QCoro::Task<> _load(bool pickBestIfLost);
    // The round for a list just installed: now, or right after the round that is running.
    QCoro::Task<> _pingNewList(bool autoSelect);

    QPointer<QoviScope> m_scope;
    StateHolder<ServersState> m_state;
    bool m_loaded = false;
    quint16 m_pingPort = 443;
    bool m_forceCore = false;
    bool m_roundPending = false;      // a list arrived during the running round
    bool m_pendingAutoSelect = false; // and that list's round selects the best node
};

StateHolder<ServersState> &serversProvider(QoviScope &scope);
