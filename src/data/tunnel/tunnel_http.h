#pragma once

#include "data/http_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// The tunnel's requests (subscription in sing-box form, exit address, the core's control API):
// time-outs for each phase (until the request is on the wire, connection, proxy tunnel and TLS
// included; until the response head arrives; between two pieces of the body), directly or through
// the core's HTTP proxy.
namespace TunnelHttp {

struct Get {
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<quint16> httpProxyPort; // every request through an HTTP proxy on 127.0.0.1; none: no proxy
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds bodyTimeout{10000};

    HttpPolicy policy() const;
};

// Never throws; every failure is in the reply. A 400 or 418 comes back refused: Qt reports
// those as an invalid operation rather than a plain status, and these checks take that as no answer.
QCoro::Task<HttpReply> get(Get request);

} // namespace TunnelHttp
