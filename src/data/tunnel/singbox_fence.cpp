// The Kill Switch of TUN mode: the firewall around the core, from the connect to the stop.
#include "data/tunnel/singbox_service.h"

#include "core/qovi_scope.h"
#include "data/tunnel/kill_switch_pins.h"
#include "platform/kill_switch_firewall.h"
#include "platform/program_runner.h"

using Json = SingboxService::Json;

QCoro::Task<Json> SingboxService::_fencedDocument(QString subUrl, std::optional<QString> extOutboundsJson,
                                                  QStringList nodeTags, std::optional<QString> selectedTag)
{
    // A restart behind the standing firewall: neither the subscription nor a name could be
    // reached now, and the firewall lets the core reach only the addresses it was made for.
    if (m_fenced && m_fencedConfig)
        co_return *m_fencedConfig;
    QPointer<SingboxService> self(this);
    Json document = co_await buildDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                           std::move(selectedTag), true, excludedApps());
    QStringList servers = co_await KillSwitchPins::pin(document);
    if (self) {
        m_fencedConfig = document;
        m_fencedServers = std::move(servers);
    }
    co_return document;
}

QCoro::Task<std::optional<QString>> SingboxService::_raiseFirewall()
{
    auto r = runner();
    if (!r)
        co_return TunnelException::notReady().message();
    m_fenced = true;
    // Put up again after each restart too: on Windows the tunnel's adapter is a new one.
    KillSwitchFirewall::Rules rules{m_fencedServers, coreExe(), runDir()};
    co_return co_await KillSwitchFirewall::install(std::move(r), std::move(rules));
}

QCoro::Task<> SingboxService::_lowerFirewall()
{
    if (!m_fenced)
        co_return;
    // Cleared first: a second stop meanwhile finds nothing left to take away.
    m_fenced = false;
    m_fencedConfig.reset();
    if (auto r = runner())
        co_await KillSwitchFirewall::remove(std::move(r));
}

void SingboxService::killSwitchChanged()
{
    // Switched off during a TUN session: the firewall goes at once, the tunnel stays.
    if (!killSwitch())
        _lowerFirewall();
}

QCoro::Task<std::optional<QString>> SingboxService::clearStaleFirewall(std::shared_ptr<ProgramRunner> runner)
{
    if (!runner)
        co_return std::nullopt;
    // Named first: g++ 12 mishandles a co_await inside a condition.
    const bool removed = co_await KillSwitchFirewall::remove(std::move(runner));
    co_return removed ? std::optional<QString>(KillSwitchFirewall::leftoverNotice()) : std::nullopt;
}
