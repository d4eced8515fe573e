#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

#include <QObject>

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

struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first header of that name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray &name) const;
    QString text() const { return QString::fromUtf8(body); }
};

struct HttpGetOptions {
    QByteArray userAgent;
    bool acceptAnyStatus = false; // false: only 2xx succeeds
    qint64 maxBytes = kMaxBodyBytes;
    bool keepBody = true; // false: the body is read and dropped, whatever its size
};

// One GET with a fresh client and certificate checks as configured by the system. Throws
// HttpError when no response arrives, the body is too large, the address is not http(s), or
// (unless acceptAnyStatus) the status is not 2xx.
QCoro::Task<HttpResponse> httpGet(QUrl url, HttpGetOptions options);
