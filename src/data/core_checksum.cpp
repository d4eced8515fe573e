#include "data/core_checksum.h"

#include "core/paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include <memory>

namespace CoreChecksum {

namespace {

// What tells a file that was read before from a changed one without reading it again. On Linux
// the change time moves on every write and no ordinary program can set it back; elsewhere the
// modification and creation times are what there is. Whoever can write the core's folder can
// rewrite the manifest beside it too, so trusting the times gives them nothing the checksum
// kept from them.
struct Stamp {
    QString path;
    qint64 size = -1;
    QDateTime modified;
    QDateTime changed;
    QDateTime born;
    bool operator==(const Stamp &) const = default;
};

std::optional<Stamp> stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return Stamp{info.absoluteFilePath(), info.size(), info.lastModified(), info.metadataChangeTime(),
                 info.birthTime()};
}

struct Verified {
    Stamp stamp;
    QByteArray sha;
};

// Never destroyed: a worker may still be checking while the program ends.
QMutex &checkLock()
{
    static auto *lock = new QMutex;
    return *lock;
}
std::optional<Verified> &lastVerified()
{
    static auto *verified = new std::optional<Verified>;
    return *verified;
}

} // namespace

std::optional<QByteArray> ofFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

std::optional<QByteArray> remembered()
{
    try {
        QFile file(QoviPaths::installedManifest());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray text = file.readAll();
        const auto json =
            nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return std::nullopt;
        const auto it = json.find(kManifestKey);
        if (it == json.end() || !it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        return QByteArray::fromStdString(it->get<std::string>()).trimmed().toLower();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool matches(const QString &coreFile)
{
    const std::optional<QByteArray> expected = remembered();
    if (!expected)
        return true;
    const QMutexLocker lock(&checkLock());
    const std::optional<Stamp> before = stampOf(coreFile);
    std::optional<Verified> &verified = lastVerified();
    if (before && verified && verified->stamp == *before && verified->sha == *expected)
        return true;
    if (ofFile(coreFile) != expected)
        return false;
    // Remembered only when nothing wrote to the file while it was read.
    if (before && stampOf(coreFile) == before)
        verified = Verified{*before, *expected};
    return true;
}

QCoro::Task<std::optional<QByteArray>> ofFileAway(QString path)
{
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    QFuture<std::optional<QByteArray>> answer = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(ofFile(path));
        promise->finish();
    });
    co_return co_await answer;
}

QCoro::Task<bool> verify(QString coreFile)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, coreFile] {
        promise->addResult(matches(coreFile));
        promise->finish();
    });
    co_return co_await answer;
}

} // namespace CoreChecksum
