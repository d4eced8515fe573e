#pragma once

#include "core/vpn_status.h"

#include <QCoro/QCoroTask>

#include <memory>

class QoviScope;

// The connection as other controllers reach it through the scope, without including the
// controller that owns it (which reads them in turn). Made by the connect controller's unit.
class LiveConnection {
public:
    static std::unique_ptr<LiveConnection> create(QoviScope &scope);
    virtual ~LiveConnection() = default;

    // Disconnected while no connect controller exists; reading this creates none.
    virtual VpnStatus status() const = 0;
    // Applies a changed selection: reconnects while a connection is up or being made. Started
    // without waiting.
    virtual void reconnect() = 0;
    // Ends whatever the tunnel is doing (a connection, a start under way, a held Kill Switch):
    // the system proxy restored, no core left. Nothing to do while no connect controller exists.
    virtual QCoro::Task<> end() = 0;
};
