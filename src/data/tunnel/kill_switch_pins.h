#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

// The core's configuration for a TUN session under the Kill Switch's firewall. The firewall lets
// no name be looked up outside the tunnel, so the servers the session may use are looked up once,
// here, while the connect begins, and the core dials those addresses from then on: a restart
// after the core was lost needs no lookup at all. The names stay where the server checks them
// (TLS server name, the HTTP host of a transport).
namespace KillSwitchPins {

using Json = nlohmann::ordered_json;

// The outbounds the route's final outbound can reach: itself, a selector's chosen member (all of
// them when none is chosen), every member of an automatic group, and the detours they name.
QStringList reachableTags(const Json &outbounds, const QString &finalTag);

// Puts the resolved addresses of the reachable servers in place of their names, names the TUN
// device and marks the core's own sockets; returns the addresses the core will dial. Throws
// TunnelException when a server's name has no address.
QCoro::Task<QStringList> pin(Json &document);

} // namespace KillSwitchPins
