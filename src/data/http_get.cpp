/*
 * Wraps httpRequest for callers that want a failed download as an exception. The options are
 * turned into an HttpPolicy, and httpGet runs the request and throws HttpError or returns the
 * reply, depending on the outcome.
 */
#include "data/http_get.h"

HttpPolicy HttpGetOptions::policy() const
{
    HttpPolicy p;
    p.sources = HttpPolicy::Sources::web;
    p.redirects = HttpPolicy::Redirects::noLessSafe;
    if (!userAgent.isEmpty())
        p.headers.append(qMakePair(QByteArray("User-Agent"), userAgent));
    p.maxBodyBytes = keepBody ? maxBytes : kUnboundedBody;
    return p;
}

HttpGetOptions externalRequest()
{
    HttpGetOptions options;
    options.userAgent = "sing-box";
    options.acceptAnyStatus = true;
    return options;
}

QCoro::Task<HttpReply> httpGet(QUrl url, HttpGetOptions options)
{
    HttpBodySink drop;
    // Without a sink httpRequest gathers the body itself; this one accepts each piece and keeps
    // nothing.
    if (!options.keepBody)
        drop = [](const QByteArray &) { return true; };
    HttpReply reply = co_await httpRequest(std::move(url), options.policy(), std::move(drop));
    if (reply.failure == HttpReply::Failure::refused)
        throw HttpError("not an http(s) address", reply.failure);
    if (!reply.answered())
        throw HttpError(reply.error.toStdString(), reply.failure);
    if (!options.acceptAnyStatus && !reply.ok())
        throw HttpError("HTTP status " + std::to_string(reply.status));
    co_return reply;
}
