/*
 * Gives the window frame one object to talk to instead of the profile, server, connection and
 * updater controllers. Commands go from the frame through the scope to the controller concerned.
 * Changes come back as a bare changed() signal, after which state() builds a complete new snapshot
 * from the providers. Messages for the user travel separately, as notice() and failure(). The
 * backend does not own the scope: when it is gone, commands do nothing and state() returns
 * defaults.
 */
#include "app/frame_backend.h"

#include "core/qovi_scope.h"
#include "data/node.h"
#include "data/tunnel/singbox_service.h"
#include "data/updater/desktop_updater.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "platform/program_runner.h"

#include <QPointer>

#include <tuple>
#include <utility>

// The pointer leads into nodes, so it is good only while that list is unchanged. Null when no node
// has the selected id, as with an empty list.
const FrameNode *FrameState::selectedNode() const
{
    for (const FrameNode &node : nodes)
        if (node.id == selectedId)
            return &node;
    return nullptr;
}

// protocolNames keeps the order and length of protocols, so one index fits both.
FrameNode frameNodeOf(const QoviNode &node)
{
    FrameNode out{node.id, node.name, node.protocols, {}};
    for (const QString &proto : node.protocols)
        out.protocolNames << protoLabel(proto);
    return out;
}

namespace {

LinkStatus linkStatusOf(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connecting:
        return LinkStatus::connecting;
    case VpnStatus::connected:
        return LinkStatus::connected;
    case VpnStatus::disconnecting:
        return LinkStatus::disconnecting;
    // Leaves the switch for the shared return below. With no default label, compilers can warn
    // when a new VpnStatus value is not handled.
    case VpnStatus::disconnected:
        break;
    }
    return LinkStatus::disconnected;
}

// The frame's view of the real controllers, looked up through the scope at each use.
class ScopeFrameBackend : public FrameBackend {
public:
    explicit ScopeFrameBackend(QoviScope &scope)
        : m_scope(&scope)
    {
        // Only the fields the frame shows: the connection's clock and traffic, ping results and
        // download progress change every second or faster and would rebuild the frame for nothing.
        auto notify = [this](const auto &) { emit changed(); };
        profileProvider(scope).watchField(
            this, [](const ProfileState &p) { return p.signedIn; }, notify);
        serversProvider(scope).watchField(this, &ScopeFrameBackend::serversView, notify);
        // Status and error are compared as a pair, so a new error under the same status is also
        // reported.
        connectControllerProvider(scope).watchField(
            this, [](const ConnectState &c) { return std::make_pair(c.status, c.error); }, notify);
        desktopUpdaterProvider(scope).watchField(this, &ScopeFrameBackend::updateVersion, notify);
        // Skipped servers are an event and not part of the state, so they are passed on as a
        // finished text.
        connect(&scope.read<ProfileController>(), &ProfileController::serversSkipped, this,
                [this](int count) { emit notice(ProfileController::skippedText(count)); });
    }

    // What is read here and what the constructor watches must stay in step: a field added only
    // here would not make the frame redraw when it changes.
    FrameState state() const override
    {
        FrameState s;
        if (!m_scope)
            return s;
        s.signedIn = profileProvider(*m_scope).value().signedIn;
        const ServersState &servers = serversProvider(*m_scope).value();
        for (const QoviNode &node : servers.nodes)
            s.nodes.push_back(frameNodeOf(node));
        // selected() is asked only when there is a node to select; otherwise both fields stay
        // empty.
        if (!servers.nodes.isEmpty()) {
            s.selectedId = servers.selected().id;
            s.selectedProto = servers.protoFor(s.selectedId);
        }
        const ConnectState &link = connectControllerProvider(*m_scope).value();
        s.status = linkStatusOf(link.status);
        s.error = link.error.value_or(QString());
        const DesktopUpdaterState &desktop = desktopUpdaterProvider(*m_scope).value();
        if (desktop.available)
            s.availableUpdate = desktop.available->version;
        return s;
    }

    // Started without waiting: each controller keeps its own tasks alive and never fails.
    void toggle() override
    {
        if (m_scope)
            m_scope->read<ConnectController>().toggle();
    }
    void connectTunnel() override
    {
        if (m_scope)
            m_scope->read<ConnectController>().connect();
    }
    void reconnect() override
    {
        if (m_scope)
            m_scope->read<ConnectController>().reconnect();
    }
    // Unlike the commands above, this can be awaited, so the caller can hold back until the
    // connection is shut down. Without a scope it finishes at once.
    QCoro::Task<> shutdown() override
    {
        if (m_scope)
            co_await m_scope->read<ConnectController>().shutdown();
    }
    QCoro::Task<> clearStaleProxy() override
    {
        if (!m_scope)
            co_return;
        // Kept in the coroutine's own frame, so the scope is not needed again once the clean-up is
        // under way.
        auto runner = m_scope->shared<ProgramRunner>();
        co_await SingboxService::clearStaleProxy(runner);
    }
    void select(QString nodeId) override
    {
        if (m_scope)
            m_scope->read<ServersController>().select(std::move(nodeId));
    }
    void chooseProto(QString nodeId, QString proto) override
    {
        if (m_scope)
            m_scope->read<ServersController>().chooseProto(std::move(nodeId), std::move(proto));
    }
    void importToken(QString text) override
    {
        // runImport() uses the scope before its first own check, so it must be tested here. The
        // dropped task does not stop the import: a QCoro task starts at once and runs on by
        // itself.
        if (m_scope)
            runImport(std::move(text));
    }
    // Nobody else watches an import started here: its error is told, not lost.
    QCoro::Task<> runImport(QString text)
    {
        // Either object can be destroyed during the await. These local pointers turn null then,
        // whereas reading m_scope afterwards would touch a dead backend.
        QPointer<ScopeFrameBackend> self(this);
        QPointer<QoviScope> scope = m_scope;
        co_await scope->read<ProfileController>().importToken(std::move(text));
        if (!self || !scope)
            co_return;
        // The outcome is taken from the profile state, where the import leaves its error.
        if (const std::optional<QString> error = profileProvider(*scope).value().error)
            emit failure(*error);
    }
    void checkDesktopUpdate(bool silent) override
    {
        if (m_scope)
            m_scope->read<DesktopUpdater>().check(silent);
    }
    void startDesktopUpdate() override
    {
        if (m_scope)
            m_scope->read<DesktopUpdater>().download();
    }

private:
    // The part of the server list that the frame reads: no ping results.
    struct ServersView {
        // Id, name and protocols: the same three fields that frameNodeOf() copies.
        QVector<std::tuple<QString, QString, QStringList>> nodes;
        QString selectedId;
        QString selectedProto;
        // Compares member by member. When only a node's ping has changed, the old and new views
        // are equal.
        bool operator==(const ServersView &) const = default;
    };

    static ServersView serversView(const ServersState &servers)
    {
        ServersView view;
        view.nodes.reserve(servers.nodes.size());
        for (const QoviNode &node : servers.nodes)
            view.nodes.push_back({node.id, node.name, node.protocols});
        if (!servers.nodes.isEmpty()) {
            view.selectedId = servers.selected().id;
            view.selectedProto = servers.protoFor(view.selectedId);
        }
        return view;
    }

    // Reduces the updater's state to the offered version, so download progress leaves the value
    // the same.
    static std::optional<QString> updateVersion(const DesktopUpdaterState &desktop)
    {
        return desktop.available ? std::optional<QString>(desktop.available->version) : std::nullopt;
    }

    // Turns null by itself when the scope is destroyed, which is what the checks in the methods
    // rely on.
    QPointer<QoviScope> m_scope;
};

} // namespace

std::unique_ptr<FrameBackend> FrameBackend::create(QoviScope &scope)
{
    return std::make_unique<ScopeFrameBackend>(scope);
}
