#include "data/updater/update_http.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace {

bool succeeded(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

void dispose(QNetworkReply *reply)
{
    if (reply) {
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

} // namespace

bool isAllowedUpdateSource(const QUrl &url)
{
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

UpdateHttp::UpdateHttp(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_nam(new QNetworkAccessManager(this))
{
}

QNetworkReply *UpdateHttp::start(const QUrl &url)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : m_options.headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(static_cast<int>(m_options.receiveTimeout.count()));
    // Every redirect is looked at: only to an address the updaters may fetch from.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    QNetworkReply *reply = m_nam->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (isAllowedUpdateSource(target))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // Until the request has been sent the connection is still being made.
    auto *connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    connect(connectTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
    connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
    connectTimer->start(m_options.connectTimeout);
    return reply;
}

QCoro::Task<std::optional<QByteArray>> UpdateHttp::get(QUrl url)
{
    if (!isAllowedUpdateSource(url))
        co_return std::nullopt;
    QPointer<QNetworkReply> reply = start(url);
    // Past the bound the answer counts as none; nothing more of it is held.
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 limit = m_options.maxGetBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, limit](qint64 received, qint64 total) {
        if (reply && (received > limit || total > limit)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    co_await reply.get();
    if (!reply)
        co_return std::nullopt;
    std::optional<QByteArray> body;
    if (succeeded(reply) && !*tooLarge)
        body = reply->read(limit + 1);
    if (body && body->size() > limit)
        body.reset();
    dispose(reply);
    co_return body;
}

QCoro::Task<bool> UpdateHttp::download(QUrl url, QString target, std::optional<QByteArray> sha256Hex, Progress progress)
{
    if (!isAllowedUpdateSource(url))
        co_return false;
    // QSaveFile writes a temporary file in the target's folder and renames it over the target
    // only at commit.
    auto file = std::make_shared<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly))
        co_return false;
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto writeFailed = std::make_shared<bool>(false);
    auto written = std::make_shared<qint64>(0);
    const qint64 limit = m_options.maxDownloadBytes;

    QPointer<QNetworkReply> reply = start(url);
    auto drain = [reply, file, hash, writeFailed, written, limit] {
        if (!reply)
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || *writeFailed)
            return;
        *written += chunk.size();
        if (*written > limit) {
            *writeFailed = true;
            reply->abort();
            return;
        }
        hash->addData(chunk);
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
        }
    };
    connect(reply, &QIODevice::readyRead, reply, drain);
    if (progress)
        connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 received, qint64 total) { progress(received, total); });

    co_await reply.get();
    if (!reply)
        co_return false;
    drain();
    const bool ok = succeeded(reply) && !*writeFailed;
    dispose(reply);
    if (!ok)
        co_return false;
    if (sha256Hex && hash->result().toHex() != sha256Hex->toLower())
        co_return false;
    co_return file->commit();
}

std::optional<QByteArray> sha256FromDigest(const QString &digest)
{
    // A malformed value is kept as it is: it can never match, so the download fails.
    static const QString prefix = QStringLiteral("sha256:");
    if (!digest.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    return digest.mid(prefix.size()).trimmed().toLatin1().toLower();
}
