/*
 * Builds the JSON of a repository's latest release and registers it on the local server, together
 * with a route for each asset's file. release() goes through answer() for the JSON, so both write
 * to the same release path.
 */
#include "fake_github.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

QString FakeGithub::downloadPath(const QString &repo, const QString &tag, const QString &name)
{
    return QStringLiteral("/download/") + repo + QLatin1Char('/') + tag + QLatin1Char('/') + name;
}

QString FakeGithub::digestOf(const QByteArray &data)
{
    return QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

void FakeGithub::release(const QString &repo, const QString &tag, const QList<Asset> &assets)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Asset &a : assets) {
        // One path serves both the link in the JSON and the route, so following the link leads to
        // this file.
        const QString path = downloadPath(repo, tag, a.name);
        // The size stated is that of the whole body, even when cutAfterBytes ends the download
        // early.
        nlohmann::json item = {
            {"name", a.name.toStdString()},
            {"size", a.body.size()},
            {"browser_download_url", m_server.url(path).toString().toStdString()},
        };
        // Without a digest the member is still present, as an explicit null.
        item["digest"] = a.digest ? nlohmann::json(a.digest->toStdString()) : nlohmann::json(nullptr);
        list.push_back(item);
        LocalHttpServer::Response file;
        file.body = a.body;
        file.cutAfterBytes = a.cutAfterBytes;
        file.pieceGapMs = a.pieceGapMs;
        file.withHeader("Content-Type", "application/octet-stream");
        m_server.route(path, file);
    }
    const nlohmann::json body = {{"tag_name", tag.toStdString()}, {"name", tag.toStdString()}, {"assets", list}};
    answer(repo, LocalHttpServer::Response::json(QByteArray::fromStdString(body.dump())));
}

void FakeGithub::answer(const QString &repo, const LocalHttpServer::Response &response)
{
    m_server.route(releasePath(repo), response);
}
