#include "features/servers/servers_controller.h"

#include "core/qovi_scope.h"
#include "data/sub_config.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kPingTimeoutMs = 3000;
constexpr int kUnreachable = 999;

QoviNode builtInNode(const char *id, const char *name, const char *country, const char *code, const char *host)
{
    QoviNode n;
    n.id = QString::fromUtf8(id);
    n.name = QString::fromUtf8(name);
    n.country = QString::fromUtf8(country);
    n.countryCode = QString::fromUtf8(code);
    n.host = QString::fromUtf8(host);
    n.protocols = QStringList{QStringLiteral("VLESS"), QStringLiteral("Hysteria2")};
    return n;
}

// The selection carried over to a new list: kept when the list still has that node.
QString keptSelection(const QList<QoviNode> &nodes, const QString &selectedId)
{
    for (const QoviNode &n : nodes)
        if (n.id == selectedId)
            return selectedId;
    return nodes.first().id;
}

// Work shared by the connects of one round: each takes the next node until none is left.
struct PingRound {
    QList<QoviNode> nodes;
    QMap<QString, int> results;
    qsizetype next = 0;
    quint16 port = 443;
};

QCoro::Task<> pingWorker(std::shared_ptr<PingRound> round)
{
    while (round->next < round->nodes.size()) {
        const QoviNode &node = round->nodes[round->next++];
        int ms = kUnreachable;
        if (!node.host.isEmpty())
            ms = co_await ServersController::_tcpPing(node.host, round->port);
        if (!round->results.contains(node.id))
            round->results.insert(node.id, ms);
    }
}

} // namespace

// ---- ServersState ---------------------------------------------------------------------------

ServersState ServersState::copyWith(const Changes &c) const
{
    ServersState s = *this;
    if (c.nodes)
        s.nodes = *c.nodes;
    if (c.selectedId)
        s.selectedId = *c.selectedId;
    if (c.pinging)
        s.pinging = *c.pinging;
    if (c.loading)
        s.loading = *c.loading;
    if (c.protoChoice)
        s.protoChoice = *c.protoChoice;
    return s;
}

const QoviNode &ServersState::selected() const
{
    for (const QoviNode &n : nodes)
        if (n.id == selectedId)
            return n;
    if (!nodes.isEmpty())
        return nodes.first();
    static const QoviNode none;
    return none;
}

QString ServersState::autoLabel() { return QString::fromUtf8("Авто"); }

QString ServersState::protoFor(const QString &nodeId) const { return protoChoice.value(nodeId, autoLabel()); }

std::optional<QString> ServersState::selectedTag() const
{
    const QoviNode &node = selected();
    const QString label = protoFor(node.id);
    if (label == autoLabel() || !node.protoTags.contains(label))
        return std::nullopt;
    return node.protoTags.value(label);
}

QStringList ServersState::selectedNodeTags() const
{
    // protoTags is keyed by label; the node's protocols keep the order they were met in.
    const QoviNode &node = selected();
    QStringList tags;
    for (const QString &label : node.protocols)
        if (node.protoTags.contains(label))
            tags << node.protoTags.value(label);
    return tags;
}

ServersState ServersState::initial()
{
    ServersState s;
    s.nodes = {builtInNode("nl-3", "Нидерланды · NL-3", "Netherlands", "NL", "nl-3.qovi.app"),
               builtInNode("pl-1", "Польша · PL-1", "Poland", "PL", "pl-1.qovi.app")};
    s.selectedId = QStringLiteral("nl-3");
    return s;
}

// ---- ServersController ----------------------------------------------------------------------

ServersController::ServersController(QoviScope &scope) : m_scope(&scope), m_state(ServersState::initial())
{
    StateHolder<ProfileState> &profile = profileProvider(scope);
    if (!profile.value().subUrl.isEmpty())
        loadFromSub();
    profile.watchField(this, [](const ProfileState &p) { return p.subUrl; }, [this](const QString &subUrl) {
        if (!subUrl.isEmpty())
            loadFromSub();
    });
}

QCoro::Task<> ServersController::loadFromSub()
{
    if (!m_scope)
        co_return;
    QPointer<ServersController> self(this);
    const std::shared_ptr<const ProfileState> profile = profileProvider(*m_scope).snapshot();
    if (profile->subUrl.isEmpty() || profile->subUrl.contains(QLatin1String("demo")))
        co_return;

    QList<QoviNode> nodes;
    if (profile->external) {
        nodes = profile->extNodes;
        if (nodes.isEmpty())
            co_return;
    } else {
        install(current().copyWith({.loading = true}));
        try {
            nodes = co_await SubConfig::fetchNodes(profile->subUrl);
        } catch (const std::exception &) {
            nodes.clear(); // silent: the list stays as it was
        }
        if (!self || !m_scope)
            co_return;
        // A list for a profile that has been replaced meanwhile is not installed.
        if (nodes.isEmpty() || profileProvider(*m_scope).value().subUrl != profile->subUrl) {
            install(current().copyWith({.loading = false}));
            co_return;
        }
    }
    m_loaded = true;
    install(current().copyWith({.nodes = nodes, .selectedId = keptSelection(nodes, current().selectedId), .loading = false}));
    co_await refreshPings();
}

QCoro::Task<int> ServersController::_tcpPing(QString host, quint16 port)
{
    // Name resolution counts toward the time; no data is sent.
    QElapsedTimer watch;
    watch.start();
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    socket.connectToHost(host, port);
    while (socket.state() != QAbstractSocket::ConnectedState) {
        const qint64 left = kPingTimeoutMs - watch.elapsed();
        if (socket.state() == QAbstractSocket::UnconnectedState || left <= 0) {
            socket.abort();
            co_return kUnreachable;
        }
        const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(left));
        if (!changed && socket.state() != QAbstractSocket::ConnectedState) {
            socket.abort();
            co_return kUnreachable;
        }
    }
    const qint64 ms = watch.elapsed();
    socket.abort();
    co_return int(std::clamp<qint64>(ms, 1, 998));
}

QCoro::Task<QMap<QString, int>> ServersController::_pingAll(QList<QoviNode> nodes, quint16 port)
{
    auto round = std::make_shared<PingRound>();
    round->nodes = std::move(nodes);
    round->port = port;
    const qsizetype workers = std::min<qsizetype>(kMaxConcurrentPings, round->nodes.size());
    std::vector<QCoro::Task<>> running;
    running.reserve(size_t(workers));
    for (qsizetype i = 0; i < workers; ++i)
        running.push_back(pingWorker(round));
    for (QCoro::Task<> &t : running)
        co_await t;
    co_return round->results;
}

QCoro::Task<> ServersController::refreshPings(bool autoSelect)
{
    if (current().pinging)
        co_return;
    QPointer<ServersController> self(this);
    install(current().copyWith({.pinging = true}));
    const QMap<QString, int> results = co_await _pingAll(current().nodes, m_pingPort);
    if (!self)
        co_return;
    // Results go to the list current now, by id: a list installed meanwhile stays.
    QList<QoviNode> nodes = current().nodes;
    for (QoviNode &n : nodes) {
        const auto it = results.constFind(n.id);
        if (it != results.constEnd())
            n = n.copyWith({.pingMs = *it, .pingLevel = QoviNode::levelFor(*it)});
    }
    install(current().copyWith({.nodes = nodes, .pinging = false}));
    if (autoSelect)
        _selectFastest();
}

QCoro::Task<> ServersController::autoSelect() { co_await refreshPings(true); }

void ServersController::_selectFastest()
{
    const QoviNode *best = nullptr;
    for (const QoviNode &n : current().nodes)
        if (n.pingMs >= 1 && n.pingMs <= 998 && (!best || n.pingMs < best->pingMs))
            best = &n;
    if (best)
        install(current().copyWith({.selectedId = best->id}));
}

void ServersController::select(QString nodeId)
{
    install(current().copyWith({.selectedId = nodeId}));
    _applyLive();
}

void ServersController::chooseProto(QString nodeId, QString label)
{
    QMap<QString, QString> choice = current().protoChoice;
    choice.insert(nodeId, label);
    install(current().copyWith({.protoChoice = choice}));
    _applyLive();
}

void ServersController::_applyLive()
{
    // Started without waiting; it acts only while a connection is up or being made.
    if (m_scope)
        m_scope->read<ConnectController>().reconnect();
}

StateHolder<ServersState> &serversProvider(QoviScope &scope) { return scope.read<ServersController>().state(); }
