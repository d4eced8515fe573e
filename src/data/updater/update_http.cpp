#include "data/updater/update_http.h"

#include "data/http_client.h"

#include <QCryptographicHash>
#include <QSaveFile>

#include <memory>

bool isAllowedUpdateSource(const QUrl &url)
{
    HttpPolicy p;
    p.sources = HttpPolicy::Sources::secureOrLoopback;
    return p.allows(url);
}

UpdateHttp::UpdateHttp(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

HttpPolicy UpdateHttp::policy(qint64 maxBytes, std::chrono::milliseconds deadline) const
{
    HttpPolicy p;
    p.sources = HttpPolicy::Sources::secureOrLoopback;
    // Every redirect is looked at: only to an address the updaters may fetch from.
    p.redirects = HttpPolicy::Redirects::sources;
    p.maxRedirects = 10;
    p.headers = m_options.headers;
    p.connectTimeout = m_options.connectTimeout;
    p.silenceTimeout = m_options.receiveTimeout;
    p.stallTimeout = m_options.stallTimeout;
    p.totalTimeout = deadline;
    p.maxBodyBytes = maxBytes;
    return p;
}

QCoro::Task<HttpReply> UpdateHttp::get(QUrl url)
{
    // Past the bound the answer fails as too large; nothing more of it is held.
    co_return co_await httpRequest(std::move(url), policy(m_options.maxGetBytes, m_options.getDeadline));
}

namespace {

HttpReply failed(HttpReply::Failure failure, QString why)
{
    HttpReply reply;
    reply.failure = failure;
    reply.error = std::move(why);
    return reply;
}

} // namespace

QCoro::Task<HttpReply> UpdateHttp::download(QUrl url, QString target, std::optional<QByteArray> sha256Hex,
                                            Progress progress)
{
    const HttpPolicy p = policy(m_options.maxDownloadBytes, m_options.downloadDeadline);
    if (!p.allows(url))
        co_return failed(HttpReply::Failure::refused, QStringLiteral("address not allowed"));
    // QSaveFile writes a temporary file in the target's folder and renames it over the target
    // only at commit.
    auto file = std::make_shared<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly))
        co_return failed(HttpReply::Failure::stopped, file->errorString());
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto write = [file, hash](const QByteArray &piece) {
        hash->addData(piece);
        return file->write(piece) == piece.size();
    };
    HttpReply reply = co_await httpRequest(std::move(url), p, write, std::move(progress));
    if (!reply.ok())
        co_return reply;
    if (sha256Hex && hash->result().toHex() != sha256Hex->toLower())
        co_return failed(HttpReply::Failure::mismatch, QStringLiteral("checksum differs"));
    if (!file->commit())
        co_return failed(HttpReply::Failure::stopped, file->errorString());
    co_return reply;
}

std::optional<QByteArray> sha256FromDigest(const QString &digest)
{
    // A malformed value is kept as it is: it can never match, so the download fails.
    static const QString prefix = QStringLiteral("sha256:");
    if (!digest.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    return digest.mid(prefix.size()).trimmed().toLatin1().toLower();
}
