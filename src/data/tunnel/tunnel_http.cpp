#include "data/tunnel/tunnel_http.h"

#include "data/http_client.h"

namespace TunnelHttp {

HttpPolicy Get::policy() const
{
    HttpPolicy p;
    p.sources = HttpPolicy::Sources::any;
    p.redirects = HttpPolicy::Redirects::noLessSafe;
    p.headers = headers;
    p.proxy = httpProxyPort ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), *httpProxyPort)
                            : QNetworkProxy(QNetworkProxy::NoProxy);
    p.connectTimeout = connectTimeout;
    p.headTimeout = headTimeout;
    p.bodyTimeout = bodyTimeout;
    p.maxBodyBytes = kMaxBodyBytes;
    return p;
}

QCoro::Task<HttpReply> get(Get request)
{
    HttpReply reply = co_await httpRequest(request.url, request.policy());
    if (reply.answered() && (reply.status == 400 || reply.status == 418))
        reply.failure = HttpReply::Failure::refused;
    co_return reply;
}

} // namespace TunnelHttp
