#pragma once

#include "data/http_client.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// The requests of an updater: fixed request headers, a connect time-out (until the request has
// gone out), a receive time-out (longest silence while the answer arrives), a stall limit (no
// progress for that long once the request is out) and a deadline for the whole request; https
// alone, or http to the loopback address, redirects included.
class UpdateHttp : public QObject {
    Q_OBJECT
public:
    struct Options {
        QList<QPair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds connectTimeout;
        std::chrono::milliseconds receiveTimeout;
        std::chrono::milliseconds stallTimeout = kStallTimeout;
        std::chrono::milliseconds getDeadline = kTotalTimeout;
        // A release file of hundreds of megabytes on a slow line still arrives; a trickle does not.
        std::chrono::milliseconds downloadDeadline{30 * 60'000};
        // Largest answer get() reads and largest file download() writes.
        qint64 maxGetBytes = 4LL * 1024 * 1024;
        qint64 maxDownloadBytes = 512LL * 1024 * 1024;
    };
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit UpdateHttp(Options options, QObject *parent = nullptr);

    // The answer; ok() only for a 2xx status within the bounds.
    QCoro::Task<HttpReply> get(QUrl url);

    // Streams the answer into a temporary file beside `target` and puts it in place only when the
    // transfer completed with a 2xx status and, when `sha256Hex` is given, the content matches it
    // (else the reply fails as a mismatch). The body is in the file, not in the reply. On failure
    // `target` is left as it was.
    QCoro::Task<HttpReply> download(QUrl url, QString target, std::optional<QByteArray> sha256Hex, Progress progress);

    const Options &options() const { return m_options; }

private:
    // The policy of a request whose body may reach `maxBytes` and that must end within `deadline`.
    HttpPolicy policy(qint64 maxBytes, std::chrono::milliseconds deadline) const;

    Options m_options;
};

// Addresses the updaters fetch from, redirects included: https, or plain http to the loopback
// address alone, where nothing travels over a network.
bool isAllowedUpdateSource(const QUrl &url);

// "sha256:<hex digits>" gives the digits in lower case; a digest of another kind gives none.
std::optional<QByteArray> sha256FromDigest(const QString &digest);
