#include "features/servers/servers_controller.h"

#include "core/bounded_wait.h"
#include "core/endpoints.h"
#include "core/live_connection.h"
#include "core/qovi_scope.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/tunnel_http.h"
#include "data/sub_config.h"
#include "features/profile/profile_controller.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>

#include <nlohmann/json.hpp>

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
    std::optional<QString> checkUrl; // set: through the core
    QMap<QString, QString> protoChoice;
};

// The outbounds a delay test covers: the chosen transport, or every one of the node on "Авто".
QStringList tagsToMeasure(const QoviNode &node, const QMap<QString, QString> &protoChoice)
{
    const QString chosen = protoChoice.value(node.id);
    if (!chosen.isEmpty() && node.protoTags.contains(chosen))
        return {node.protoTags.value(chosen)};
    QStringList tags;
    for (const QString &label : node.protocols)
        if (!node.protoTags.value(label).isEmpty())
            tags << node.protoTags.value(label);
    return tags;
}

QCoro::Task<int> measure(QoviNode node, quint16 defaultPort, std::optional<QString> checkUrl,
                         QMap<QString, QString> protoChoice)
{
    if (checkUrl) {
        std::optional<int> best;
        for (const QString &tag : tagsToMeasure(node, protoChoice)) {
            const std::optional<int> delay = co_await ServersController::coreDelay(tag, *checkUrl);
            if (delay && (!best || *delay < *best))
                best = delay;
        }
        if (best)
            co_return *best;
        // The core knows none of the node's outbounds (or is gone): a plain probe instead.
    }
    if (node.host.isEmpty())
        co_return kUnreachable;
    if (node.udpOnly)
        co_return 0; // nothing listens on TCP there: not measured rather than unreachable
    co_return co_await ServersController::tcpPing(node.host, node.port > 0 ? quint16(node.port) : defaultPort);
}

QCoro::Task<> pingWorker(std::shared_ptr<PingRound> round)
{
    while (round->next < round->nodes.size()) {
        const QoviNode &node = round->nodes[round->next++];
        const int ms = co_await measure(node, round->port, round->checkUrl, round->protoChoice);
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

QString ServersState::autoLabel()
{
    return QString::fromUtf8("Авто");
}

QString ServersState::protoFor(const QString &nodeId) const
{
    return protoChoice.value(nodeId, autoLabel());
}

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

ServersController::ServersController(QoviScope &scope)
    : m_scope(&scope)
    , m_state(ServersState::initial())
{
    StateHolder<ProfileState> &profile = profileProvider(scope);
    if (!profile.value().subUrl.isEmpty())
        loadFromSub();
    profile.watchField(
        this, [](const ProfileState &p) { return p.subUrl; },
        [this](const QString &subUrl) {
            if (!subUrl.isEmpty())
                loadFromSub();
        });
    // A background refresh of the same subscription: the list follows without touching a live
    // connection; a selected node that is gone gives way to the best one at the next connect.
    connect(&scope.read<ProfileController>(), &ProfileController::subscriptionRefreshed, this, [this] { _load(true); });
}

QCoro::Task<> ServersController::loadFromSub()
{
    co_await _load(false);
}

QCoro::Task<> ServersController::_load(bool pickBestIfLost)
{
    if (!m_scope)
        co_return;
    QPointer<ServersController> self(this);
    const std::shared_ptr<const ProfileState> profile = profileProvider(*m_scope).snapshot();
    if (profile->subUrl.isEmpty() || m_scope->read<Endpoints>().isDemo(profile->subUrl))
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
    const QString kept = keptSelection(nodes, current().selectedId);
    const bool lost = kept != current().selectedId;
    install(current().copyWith({.nodes = nodes, .selectedId = kept, .loading = false}));
    co_await _pingNewList(pickBestIfLost && lost);
}

QCoro::Task<> ServersController::_pingNewList(bool autoSelect)
{
    if (current().pinging) {
        // The running round measures the old list; this one gets its own round afterwards.
        m_roundPending = true;
        m_pendingAutoSelect = m_pendingAutoSelect || autoSelect;
        co_return;
    }
    co_await refreshPings(autoSelect);
}

QCoro::Task<int> ServersController::tcpPing(QString host, quint16 port)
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
        const bool changed = co_await nextEmission(&socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(left));
        if (!changed && socket.state() != QAbstractSocket::ConnectedState) {
            socket.abort();
            co_return kUnreachable;
        }
    }
    const qint64 ms = watch.elapsed();
    socket.abort();
    co_return int(std::clamp<qint64>(ms, 1, 998));
}

QCoro::Task<std::optional<int>> ServersController::coreDelay(QString tag, QString checkUrl)
{
    TunnelHttp::Get g = ControlApi::request("/proxies/" + QUrl::toPercentEncoding(tag) + "/delay?url=" +
                                                QUrl::toPercentEncoding(checkUrl) +
                                                "&timeout=" + QByteArray::number(kPingTimeoutMs),
                                            std::chrono::milliseconds(2000));
    // The core answers within its own limit; the margin covers a busy machine.
    g.headTimeout = std::chrono::milliseconds(kPingTimeoutMs + 2000);
    const HttpReply r = co_await TunnelHttp::get(g);
    if (!r.answered() || r.status == 404)
        co_return std::nullopt;
    if (!r.ok())
        co_return kUnreachable; // the core tried and got no answer in time
    const nlohmann::json body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    if (!body.is_object() || !body.contains("delay") || !body["delay"].is_number())
        co_return std::nullopt;
    const double delay = body["delay"].get<double>();
    if (!(delay >= 0)) // also false for NaN
        co_return std::nullopt;
    co_return int(std::clamp<double>(delay, 1, 998));
}

bool ServersController::_throughCore() const
{
    if (m_forceCore)
        return true;
    return m_scope && m_scope->read<LiveConnection>().status() == VpnStatus::connected;
}

QCoro::Task<QMap<QString, int>> ServersController::_pingAll(QList<QoviNode> nodes, quint16 port,
                                                            std::optional<QString> checkUrl,
                                                            QMap<QString, QString> protoChoice)
{
    auto round = std::make_shared<PingRound>();
    round->nodes = std::move(nodes);
    round->port = port;
    round->checkUrl = std::move(checkUrl);
    round->protoChoice = std::move(protoChoice);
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
    std::optional<QString> checkUrl;
    if (_throughCore())
        checkUrl = m_scope->read<Endpoints>().checkUrl;
    const QMap<QString, int> results = co_await _pingAll(current().nodes, m_pingPort, checkUrl, current().protoChoice);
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
        selectFastest();
    if (m_roundPending) {
        const bool pendingAuto = std::exchange(m_pendingAutoSelect, false);
        m_roundPending = false;
        co_await refreshPings(pendingAuto);
    }
}

QCoro::Task<> ServersController::autoSelect()
{
    co_await refreshPings(true);
}

void ServersController::selectFastest()
{
    const QoviNode *best = nullptr;
    for (const QoviNode &n : current().nodes)
        if (n.pingMs >= 1 && n.pingMs <= 998 && (!best || n.pingMs < best->pingMs))
            best = &n;
    if (!best) {
        // Nothing measured: a node a TCP probe cannot judge is still better than an unreachable
        // one; the current selection stays when it is such a node.
        for (const QoviNode &n : current().nodes) {
            if (!n.udpOnly || n.pingMs != 0 || n.host.isEmpty())
                continue;
            if (n.id == current().selectedId)
                return;
            if (!best)
                best = &n;
        }
    }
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
        m_scope->read<LiveConnection>().reconnect();
}

StateHolder<ServersState> &serversProvider(QoviScope &scope)
{
    return scope.read<ServersController>().state();
}
