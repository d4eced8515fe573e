#include "data/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <memory>

std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QCoro::Task<HttpResponse> httpGet(QUrl url, HttpGetOptions options)
{
    // Only the web: a configuration link must never read local files or resources.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw HttpError("not an http(s) address");

    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, options.userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));

    QByteArray body;
    bool tooLarge = false;
    QNetworkReply *r = reply.get();
    auto drain = [r, &body, &tooLarge, max = options.maxBytes, keep = options.keepBody] {
        if (!keep) {
            r->readAll();
            return;
        }
        if (tooLarge)
            return;
        body += r->readAll();
        if (body.size() > max) {
            tooLarge = true;
            body.clear();
            r->abort();
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, drain);
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, &tooLarge, max = options.maxBytes, keep = options.keepBody] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (keep && !tooLarge && length.isValid() && length.toLongLong() > max) {
            tooLarge = true;
            r->abort();
        }
    });

    co_await r;
    drain();
    if (tooLarge)
        throw HttpError("response body too large");

    HttpResponse response;
    response.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status with a broken transfer (connection lost, bad framing) is still a failed download;
    // Qt's errors that only mirror an HTTP status are left to the status rule below.
    const auto error = r->error();
    const bool transportError = (error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::ContentAccessDenied)
                                || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
    if (response.status == 0 || transportError)
        throw HttpError(r->errorString().toStdString());
    if (!options.acceptAnyStatus && (response.status < 200 || response.status > 299))
        throw HttpError("HTTP status " + std::to_string(response.status));
    response.headers = r->rawHeaderPairs();
    response.body = std::move(body);
    co_return response;
}
