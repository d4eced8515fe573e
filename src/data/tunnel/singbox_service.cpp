#include "data/tunnel/singbox_service.h"

#include "core/qovi_scope.h"
#include "platform/program_runner.h"

SingboxService::SingboxService(QoviScope &scope) : m_scope(&scope), m_saved(std::make_shared<SystemProxy::Saved>()) {}

SingboxService::~SingboxService() = default;

std::shared_ptr<ProgramRunner> SingboxService::runner()
{
    // Looked up at each use, so a stand-in placed in the scope is always the one used.
    return m_scope ? m_scope->shared<ProgramRunner>() : nullptr;
}

QCoro::Task<std::optional<SystemProxy::ProxyValues>> SingboxService::_readProxy()
{
    auto r = runner();
    if (!r)
        co_return std::nullopt;
    co_return co_await SystemProxy::readProxy(r);
}

QCoro::Task<> SingboxService::_applySystemProxy(bool on)
{
    auto r = runner();
    if (!r)
        co_return;
    co_await SystemProxy::apply(r, on, m_saved);
}

QCoro::Task<bool> SingboxService::_isElevated()
{
    auto r = runner();
    if (!r)
        co_return false;
    co_return co_await SystemProxy::isElevated(r);
}

QCoro::Task<> SingboxService::clearStaleProxy(std::shared_ptr<ProgramRunner> runner)
{
    co_await SystemProxy::clearStale(std::move(runner));
}
