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

QCoro::Task<Result> get(Get request)
{
    const HttpReply reply = co_await httpRequest(request.url, request.policy());
    Result result;
    // Qt reports a 400 or 418 as an invalid operation rather than a plain status; these checks
    // have always taken that as no answer.
    if (!reply.answered() || reply.status == 400 || reply.status == 418) {
        result.error = reply.error;
        co_return result;
    }
    result.answered = true;
    result.status = reply.status;
    result.body = reply.body;
    co_return result;
}

} // namespace TunnelHttp
