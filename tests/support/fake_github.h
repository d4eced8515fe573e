#pragma once

#include "local_http_server.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Plays GitHub's "latest release" API and its file downloads on a LocalHttpServer.
class FakeGithub {
public:
    struct Asset {
        QString name;
        QByteArray body;
        std::optional<QString> digest; // none: the member is null, as on older releases
        int cutAfterBytes = -1;        // the download breaks off after this many bytes
        int pieceGapMs = 0;            // the file arrives in pieces this far apart
    };

    explicit FakeGithub(LocalHttpServer &server) : m_server(server) {}

    // Serves /repos/<repo>/releases/latest with `tag` and the assets, and each asset's file.
    void release(const QString &repo, const QString &tag, const QList<Asset> &assets);
    // Answers the release request of `repo` with this instead.
    void answer(const QString &repo, const LocalHttpServer::Response &response);

    static QString releasePath(const QString &repo) { return QStringLiteral("/repos/") + repo + QStringLiteral("/releases/latest"); }
    static QString downloadPath(const QString &repo, const QString &tag, const QString &name);
    // "sha256:<hex>" of `data`, as GitHub writes an asset's digest.
    static QString digestOf(const QByteArray &data);

private:
    LocalHttpServer &m_server;
};
