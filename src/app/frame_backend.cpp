#include "app/frame_backend.h"

#include "core/boot_values.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "platform/program_runner.h"

const FrameNode *FrameState::selectedNode() const
{
    for (const FrameNode &node : nodes)
        if (node.id == selectedId)
            return &node;
    return nullptr;
}

namespace {

// Stands in until the profile, server, connection and desktop-updater controllers are in the
// tree. WIRING: each operation below becomes one call on its controller, and state() reads their
// holders (`profileProvider`, `serversProvider`, `connectControllerProvider`,
// `desktopUpdaterProvider`), with `changed` emitted from their `changed` signals.
class PendingFrameBackend : public FrameBackend {
public:
    explicit PendingFrameBackend(QoviScope &scope) : m_scope(&scope) {}

    FrameState state() const override
    {
        FrameState s;
        // WIRING: the profile's `signedIn`. Until then a restored subscription link counts.
        if (m_scope)
            s.signedIn = m_scope->read<BootValues>().bootSubUrl.has_value();
        return s;
    }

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
    void select(QString) override {}
    void chooseProto(QString, QString) override {}
    void importToken(QString) override {}
    void checkDesktopUpdate(bool) override {}
    void startDesktopUpdate() override {}

private:
    QPointer<QoviScope> m_scope;
};

} // namespace

std::unique_ptr<FrameBackend> FrameBackend::create(QoviScope &scope)
{
    return std::make_unique<PendingFrameBackend>(scope);
}
