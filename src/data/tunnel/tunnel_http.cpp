#include "data/tunnel/tunnel_http.h"

#include "data/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace TunnelHttp {

namespace {

// Errors that only restate an HTTP status: the server did answer.
bool isStatusError(QNetworkReply::NetworkError e)
{
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
        || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

} // namespace

QCoro::Task<Result> get(Get request)
{
    Result result;
    std::unique_ptr<QNetworkAccessManager, DeleteLater> nam(new QNetworkAccessManager);
    if (request.httpProxyPort)
        nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), *request.httpProxyPort));
    else
        nam->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(nam->get(req));

    // One timer follows the phases; each phase that begins restarts it with its own limit.
    bool timedOut = false;
    std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
    QTimer *t = timer.get();
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, t, [t, limit = request.headTimeout] { t->start(limit); });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, t,
                     [t, limit = request.bodyTimeout] { t->start(limit); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, t, [t, limit = request.bodyTimeout] { t->start(limit); });
    t->start(request.connectTimeout);

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    t->stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut) {
        result.error = QStringLiteral("timed out");
    } else if (!status.isValid() || (error != QNetworkReply::NoError && !isStatusError(error))) {
        result.error = reply->errorString();
    } else {
        result.answered = true;
        result.status = status.toInt();
        result.body = reply->readAll();
    }
    co_return result;
}

} // namespace TunnelHttp
