#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>

// Owner of a network object used inside a coroutine. The coroutine may end inside one of the
// object's own signals (an abort or a time-out finishes a reply at once), so the object is
// released through the event loop, never under Qt's feet; its slots, which point into the
// coroutine's frame, are cut first.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        object->disconnect();
        object->deleteLater();
    }
};

// Largest body read from the subscription service or another provider; more counts as a failed
// download, so a hostile server cannot make the client hold an unbounded document.
inline constexpr qint64 kMaxBodyBytes = 32LL * 1024 * 1024;
inline constexpr qint64 kUnboundedBody = std::numeric_limits<qint64>::max();

// What every request gets unless its caller says otherwise: no server holds a request open for
// ever, by falling silent or by sending a byte now and then.
inline constexpr std::chrono::milliseconds kConnectTimeout{20'000};
inline constexpr std::chrono::milliseconds kStallTimeout{15'000};
inline constexpr std::chrono::milliseconds kTotalTimeout{120'000};

// How one request may go: where to, through which proxy, how long each phase may take and how
// much it may bring back. Each caller passes its own with every request.
struct HttpPolicy {
    enum class Sources {
        any,              // whatever Qt can fetch
        web,              // http and https
        secureOrLoopback, // https, or plain http to the loopback address, where nothing crosses a network
    };
    enum class Redirects {
        noLessSafe, // Qt's rule: followed, but never from https to http
        sources,    // followed only to an address the sources allow
    };

    Sources sources = Sources::web;
    Redirects redirects = Redirects::noLessSafe;
    int maxRedirects = 50;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QNetworkProxy> proxy; // none: the application's proxy

    // Time-outs; zero leaves that one unbounded. Each ends the request as timed out, except the
    // silence limit, which Qt applies and which ends it as a broken transfer.
    // Until the request is on the wire (proxy tunnel and TLS included).
    std::chrono::milliseconds connectTimeout = kConnectTimeout;
    std::chrono::milliseconds headTimeout{0};    // from then until the response head
    std::chrono::milliseconds bodyTimeout{0};    // between two pieces of the body
    std::chrono::milliseconds silenceTimeout{0}; // longest silence anywhere from the start to the end
    // Longest wait for the next sign of progress (the head, a piece of the body, a redirect) once
    // the request is on the wire, or from the start when the connect phase has no limit.
    std::chrono::milliseconds stallTimeout = kStallTimeout;
    std::chrono::milliseconds totalTimeout = kTotalTimeout; // from the start to the end of the body

    // Past this the response counts as failed; a declared larger length fails at once. A
    // compressed body counts as it comes out of decompression.
    qint64 maxBodyBytes = kMaxBodyBytes;

    bool allows(const QUrl &url) const;
};

// The answer to one request, for every caller: the import, the tunnel and the updaters.
struct HttpReply {
    enum class Failure {
        none,
        refused,
        timedOut,
        tooLarge,
        stopped,   // the taker of the body refused a piece, or could not keep it
        mismatch,  // the body is not the one its caller expected (its checksum differs)
        transport,
    };

    Failure failure = Failure::none;
    int status = 0;
    QByteArray body; // empty when a sink took it
    QList<QPair<QByteArray, QByteArray>> headers;
    QString error; // why there is no answer, or Qt's words for an error status

    // A response head arrived and the body was read to its end (any status).
    bool answered() const { return failure == Failure::none; }
    bool ok() const { return answered() && status >= 200 && status <= 299; }
    // The first header of that name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray &name) const;
    QString text() const { return QString::fromUtf8(body); }
};

// Takes the body piece by piece instead of the reply; returning false stops the transfer.
using HttpBodySink = std::function<bool(const QByteArray &piece)>;
using HttpProgress = std::function<void(qint64 received, qint64 total)>;

// One GET with a fresh client under `policy`; certificate checks as the system configures them.
// Never throws: every failure is in the reply.
QCoro::Task<HttpReply> httpRequest(QUrl url, HttpPolicy policy, HttpBodySink sink = {}, HttpProgress progress = {});
