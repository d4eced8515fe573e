/*
 * Runs one GET as a coroutine and reduces its outcome to a single HttpReply. The policy is checked
 * before any network object exists; after that the reply's signals drive handlers for time limits,
 * redirects and body size. The handlers share flags and the body in the coroutine's frame. Once
 * the reply has finished, the flags and Qt's error are ranked into one failure, or headers and
 * body are handed over.
 */
#include "data/http_client.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace {

bool allowedBy(HttpPolicy::Sources sources, const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    switch (sources) {
    case HttpPolicy::Sources::any:
        return true;
    case HttpPolicy::Sources::web:
        // A configuration link must never read local files or resources.
        return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    case HttpPolicy::Sources::secureOrLoopback: {
        if (!url.isValid() || url.host().isEmpty())
            return false;
        if (url.scheme() == QLatin1String("https"))
            return true;
        if (url.scheme() != QLatin1String("http"))
            return false;
        if (url.host() == QLatin1String("localhost"))
            return true;
        const QHostAddress host(url.host());
        return !host.isNull() && host.isLoopback();
    }
    }
    return false;
}

// A broken transfer (connection lost, bad framing, proxy trouble) even when a status came; Qt's
// errors that only mirror an HTTP status are not.
bool isTransportError(QNetworkReply::NetworkError e)
{
    // Codes 1 to 200 hold the connection and proxy errors, OperationCanceledError among them; a
    // 404 is ContentNotFoundError, 203, and falls outside.
    return (e >= QNetworkReply::ConnectionRefusedError && e < QNetworkReply::ContentAccessDenied) ||
           e == QNetworkReply::ProtocolUnknownError || e == QNetworkReply::ProtocolFailure;
}

} // namespace

bool HttpPolicy::allows(const QUrl &url) const
{
    return allowedBy(sources, url);
}

std::optional<QByteArray> HttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QCoro::Task<HttpReply> httpRequest(QUrl url, HttpPolicy policy, HttpBodySink sink, HttpProgress progress)
{
    HttpReply result;
    if (!policy.allows(url)) {
        result.failure = HttpReply::Failure::refused;
        result.error = QStringLiteral("address not allowed");
        co_return result;
    }

    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    if (policy.proxy)
        manager->setProxy(*policy.proxy);
    QNetworkRequest request(url);
    for (const auto &[name, value] : policy.headers)
        request.setRawHeader(name, value);
    if (policy.silenceTimeout.count() > 0)
        request.setTransferTimeout(static_cast<int>(policy.silenceTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy.redirects == HttpPolicy::Redirects::sources
                                                                       ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                                       : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(policy.maxRedirects);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));
    QNetworkReply *r = reply.get();

    if (policy.redirects == HttpPolicy::Redirects::sources) {
        // Under UserVerifiedRedirectPolicy Qt waits at each redirect for redirectAllowed, so this
        // handler must either emit it or abort.
        QObject::connect(r, &QNetworkReply::redirected, r, [r, sources = policy.sources](const QUrl &target) {
            if (allowedBy(sources, target))
                emit r->redirectAllowed();
            else
                r->abort();
        });
    }

    // One timer follows the phases; each phase that begins restarts it with its own limit.
    bool timedOut = false;
    std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
    QTimer *t = timer.get();
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, r, [&timedOut, r] {
        timedOut = true;
        r->abort();
    });
    // A zero limit has to stop the timer, or the limit of the phase before would run on into this
    // one.
    auto phase = [t](std::chrono::milliseconds limit) {
        if (limit.count() > 0)
            t->start(limit);
        else
            t->stop();
    };
    QObject::connect(r, &QNetworkReply::requestSent, t, [phase, limit = policy.headTimeout] { phase(limit); });

    QByteArray body;
    qint64 received = 0;
    bool tooLarge = false;
    bool stopped = false;
    const qint64 max = policy.maxBodyBytes;
    // Counts bytes before storing them, so a body of exactly max bytes passes and the piece that
    // crosses the limit reaches neither body nor sink. The flags are set before abort, since abort
    // can finish the reply and resume the coroutine at once.
    auto drain = [r, &body, &received, &tooLarge, &stopped, &sink, max] {
        // An aborted reply is closed: nothing more to read.
        if (tooLarge || stopped || !r->isOpen())
            return;
        const QByteArray piece = r->readAll();
        if (piece.isEmpty())
            return;
        received += piece.size();
        if (received > max) {
            tooLarge = true;
            body.clear();
            r->abort();
        } else if (!sink) {
            body += piece;
        } else if (!sink(piece)) {
            stopped = true;
            r->abort();
        }
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, t, [phase, r, &tooLarge, max, limit = policy.bodyTimeout] {
        phase(limit);
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        // A declared length fails the request without waiting for the body: with max at 100, 100
        // passes and 101 aborts.
        if (!tooLarge && length.isValid() && length.toLongLong() > max) {
            tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::readyRead, t, [phase, drain, limit = policy.bodyTimeout] {
        drain();
        // Restarted after each piece, the limit bounds the gap and not the whole body: at 5 s,
        // pieces 4 s apart never time out.
        phase(limit);
    });
    if (progress)
        QObject::connect(r, &QNetworkReply::downloadProgress, r, progress);
    phase(policy.connectTimeout);

    if (!r->isFinished())
        co_await qCoro(r).waitForFinished();
    // The timer stops first so that it cannot mark a finished transfer as timed out. The last
    // drain takes bytes still buffered and may yet set tooLarge or stopped, so it comes before the
    // ranking.
    t->stop();
    drain();

    result.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The flags are asked before Qt's error, because their aborts also leave a cancelled error
    // that would pass for a transport failure.
    if (timedOut) {
        result.failure = HttpReply::Failure::timedOut;
        result.error = QStringLiteral("timed out");
    } else if (tooLarge) {
        result.failure = HttpReply::Failure::tooLarge;
        result.error = QStringLiteral("response body too large");
    } else if (stopped) {
        result.failure = HttpReply::Failure::stopped;
        result.error = QStringLiteral("the body was refused");
    } else if (result.status == 0 || isTransportError(r->error())) {
        // A redirect refused by the handler above ends here too, as its abort sets no flag. So
        // does a body cut off after status 200; the part received is not returned.
        result.failure = HttpReply::Failure::transport;
        result.error = r->errorString();
    } else {
        if (r->error() != QNetworkReply::NoError)
            result.error = r->errorString();
        result.headers = r->rawHeaderPairs();
        result.body = std::move(body);
    }
    co_return result;
}
