#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ProgramRunner;

// The Kill Switch of TUN mode: a firewall of the client's own that lets traffic leave only
// through the tunnel device, on loopback, and from the core to the servers' addresses. It stays
// when the client is killed, so nothing leaks while no client runs; the next start removes it.
// Linux: one nftables table, written whole in one transaction by /usr/sbin/nft. Windows:
// persistent filters of the Windows Filtering Platform under a provider and sublayer of ours.
// Every change waits for the one before it, so a removal at start never lands after a new install.
namespace KillSwitchFirewall {

// The tunnel device the core is told to create, so the rules can name it before it exists.
inline constexpr const char *kTunDevice = "qovi-tun";
// The routing mark the core puts on its own sockets, where the system has marks (Linux): only
// marked traffic may reach the servers, so a program of the user's that asks a server's address
// directly gets nothing. Windows tells the core's traffic by its program instead.
std::optional<unsigned> coreMark();

struct Rules {
    QStringList servers;   // IPv4 and IPv6 addresses, literal
    QString coreProgram;   // the core's file: Windows allows it, not a mark, to the servers
    QString scratchFolder; // where the nft ruleset is written for `nft -f`
};

// The whole table as nft reads it: created empty, deleted and made again in one transaction, so
// a table already standing is replaced without a moment of no rules.
QString nftRuleset(const Rules &rules);

// Puts the rules in place, replacing ours if they stand. The failure in the user's words.
QCoro::Task<std::optional<QString>> install(std::shared_ptr<ProgramRunner> runner, Rules rules);
// Takes ours away; true when there were rules to take.
QCoro::Task<bool> remove(std::shared_ptr<ProgramRunner> runner);

// Shown at a start that found the rules of a client that was killed.
QString leftoverNotice();

} // namespace KillSwitchFirewall
