#include "app/frame_backend.h"

#include "core/qovi_scope.h"
#include "data/node.h"
#include "data/tunnel/singbox_service.h"
#include "features/profile/profile_controller.h"
#include "platform/program_runner.h"

const FrameNode *FrameState::selectedNode() const
{
    for (const FrameNode &node : nodes)
        if (node.id == selectedId)
            return &node;
    return nullptr;
}

FrameNode frameNodeOf(const QoviNode &node)
{
    FrameNode out{node.id, node.name, node.protocols, {}};
    for (const QString &proto : node.protocols)
        out.protocolNames << protoLabel(proto);
    return out;
}

namespace {

// The frame's view of the real controllers. WIRING: the server, connection and desktop-updater
// parts are empty until those controllers are in the tree; each operation marked below becomes
// one call on its controller, state() reads their holders (`serversProvider`,
// `connectControllerProvider`, `desktopUpdaterProvider`) and their `changed` signals are
// forwarded like the profile's.
class ScopeFrameBackend : public FrameBackend {
public:
    explicit ScopeFrameBackend(QoviScope &scope) : m_scope(&scope)
    {
        connect(&profileProvider(scope), &HolderSignals::changed, this, &FrameBackend::changed);
    }

    FrameState state() const override
    {
        FrameState s;
        if (!m_scope)
            return s;
        s.signedIn = profileProvider(*m_scope).value().signedIn;
        // WIRING: nodes, selectedId and selectedProto from the server state (frameNodeOf for each
        // node, protoFor of the selected one); status and error from the connection state;
        // availableUpdate from the desktop updater's state.
        return s;
    }

    // WIRING: the connect controller's toggle, connect, reconnect and shutdown.
    void toggle() override {}
    void connectTunnel() override {}
    void reconnect() override {}
    QCoro::Task<> shutdown() override { co_return; }
    QCoro::Task<> clearStaleProxy() override
    {
        if (!m_scope)
            co_return;
        auto runner = m_scope->shared<ProgramRunner>();
        co_await SingboxService::clearStaleProxy(runner);
    }
    // WIRING: the server controller's select and chooseProto.
    void select(QString) override {}
    void chooseProto(QString, QString) override {}
    void importToken(QString text) override
    {
        // Runs on its own; the profile controller never fails towards its caller.
        if (m_scope)
            m_scope->read<ProfileController>().importToken(std::move(text));
    }
    // WIRING: the desktop updater's check (silent) and download.
    void checkDesktopUpdate(bool) override {}
    void startDesktopUpdate() override {}

private:
    QPointer<QoviScope> m_scope;
};

} // namespace

std::unique_ptr<FrameBackend> FrameBackend::create(QoviScope &scope)
{
    return std::make_unique<ScopeFrameBackend>(scope);
}
