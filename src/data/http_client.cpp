#include "data/http_client.h"

#include "core/bounded_wait.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>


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
    // Qt's guard against compression bombs fails a high ratio past 10 MB; where the body has a
    // bound, that bound counts the inflated bytes instead, so a large document is told apart from
    // a broken one. A body dropped unbounded keeps the guard, or inflating it would hold the
    // thread until the deadline.
    if (policy.maxBodyBytes != kUnboundedBody)
        request.setDecompressedSafetyCheckThreshold(-1);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));
    QNetworkReply *r = reply.get();

    if (policy.redirects == HttpPolicy::Redirects::sources) {
        QObject::connect(r, &QNetworkReply::redirected, r, [r, sources = policy.sources](const QUrl &target) {
            if (allowedBy(sources, target))
                emit r->redirectAllowed();
            else
                r->abort();
        });
    }

    // Three limits end the request the same way: one timer follows the phases (each phase that
    // begins restarts it with its own limit), one the whole request, one the wait for progress.
    bool timedOut = false;
    auto limitTimer = [&timedOut, r] {
        std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, r, [&timedOut, r] {
            timedOut = true;
            r->abort();
        });
        return timer;
    };
    const auto phaseTimer = limitTimer();
    const auto deadline = limitTimer();
    const auto stall = limitTimer();
    QTimer *t = phaseTimer.get();
    QTimer *s = stall.get();
    auto progressed = [s, limit = policy.stallTimeout] {
        if (limit.count() > 0)
            s->start(limit);
    };
    // A phase begins on a sign of progress.
    auto phase = [t, progressed](std::chrono::milliseconds limit) {
        if (limit.count() > 0)
            t->start(limit);
        else
            t->stop();
        progressed();
    };
    QObject::connect(r, &QNetworkReply::requestSent, t, [phase, limit = policy.headTimeout] { phase(limit); });
    QObject::connect(r, &QNetworkReply::redirected, s, progressed);
    QObject::connect(r, &QNetworkReply::downloadProgress, s, progressed);

    QByteArray body;
    qint64 received = 0;
    bool tooLarge = false;
    bool stopped = false;
    const qint64 max = policy.maxBodyBytes;
    auto drain = [r, &body, &received, &tooLarge, &stopped, &sink, max] {
        // A compressed body is inflated as it is read: pieces of bounded size, never more than one
        // byte past the bound, so a small body cannot swell into a large allocation.
        constexpr qint64 kPiece = 256 * 1024;
        // An aborted reply is closed: nothing more to read.
        while (!tooLarge && !stopped && r->isOpen()) {
            const qint64 room = max - received;
            const QByteArray piece = r->read(room >= kPiece ? kPiece : room + 1);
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
        }
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, t, [phase, r, &tooLarge, max, limit = policy.bodyTimeout] {
        phase(limit);
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (!tooLarge && length.isValid() && length.toLongLong() > max) {
            tooLarge = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::readyRead, t, [phase, drain, limit = policy.bodyTimeout] {
        drain();
        phase(limit);
    });
    if (progress)
        QObject::connect(r, &QNetworkReply::downloadProgress, r, progress);
    if (policy.totalTimeout.count() > 0)
        deadline->start(policy.totalTimeout);
    // The connect phase has its own limit; without one, the stall limit covers it.
    if (policy.connectTimeout.count() > 0)
        t->start(policy.connectTimeout);
    else
        progressed();

    if (!r->isFinished())
        co_await nextEmission(r, &QNetworkReply::finished);
    t->stop();
    deadline->stop();
    s->stop();
    drain();

    result.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut) {
        result.failure = HttpReply::Failure::timedOut;
        result.error = QStringLiteral("timed out");
    } else if (tooLarge) {
        result.failure = HttpReply::Failure::tooLarge;
        result.error = QStringLiteral("response body too large");
    } else if (stopped) {
        result.failure = HttpReply::Failure::stopped;
        result.error = QStringLiteral("the body was refused");
    } else if (result.status == 0 || isTransportError(r->error()) ||
               (r->error() != QNetworkReply::NoError && result.status >= 200 && result.status <= 299)) {
        // No error mirrors a 2xx status: with one, the body broke (a stream that does not inflate).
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
