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

QCoro::Task<std::optional<QByteArray>> UpdateHttp::get(QUrl url)
{
    // Past the bound the answer counts as none; nothing more of it is held.
    const HttpReply reply = co_await httpRequest(std::move(url), policy(m_options.maxGetBytes, m_options.getDeadline));
    if (!reply.ok())
        co_return std::nullopt;
    co_return reply.body;
}

QCoro::Task<bool> UpdateHttp::download(QUrl url, QString target, std::optional<QByteArray> sha256Hex, Progress progress)
{
    const HttpPolicy p = policy(m_options.maxDownloadBytes, m_options.downloadDeadline);
    if (!p.allows(url))
        co_return false;
    // QSaveFile writes a temporary file in the target's folder and renames it over the target
    // only at commit.
    auto file = std::make_shared<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly))
        co_return false;
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto write = [file, hash](const QByteArray &piece) {
        hash->addData(piece);
        return file->write(piece) == piece.size();
    };
    const HttpReply reply = co_await httpRequest(std::move(url), p, write, std::move(progress));
    if (!reply.ok())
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
