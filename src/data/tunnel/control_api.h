#pragma once

#include "data/tunnel/tunnel_http.h"

#include <QString>

#include <optional>

// The core's control API on 127.0.0.1. Any local program can reach that port, so every start
// gets a fresh secret that the core demands of each caller: without it no one else can read the
// connections or switch the selector.
namespace ControlApi {

// A new random secret, for the configuration of one start.
QString newSecret();
// The secret of the running core: the one this process wrote last, else the one in the
// configuration file another client process wrote; none when there is neither.
std::optional<QString> secret();
// Remembers the secret of the configuration this process has just written.
void remember(const QString &secret);
// GET of `path` (from "/") with the secret, without a proxy.
TunnelHttp::Get request(const QByteArray &path, std::chrono::milliseconds timeout);

} // namespace ControlApi
