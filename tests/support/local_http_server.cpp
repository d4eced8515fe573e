/*
 * Plays scripted HTTP answers to a client under test, inside the test's own process. Bytes
 * arriving on a connection go to handle, which gathers them on the socket until a request is
 * whole, records it and passes it to answer; that picks a handler by path and sends its response
 * with the delay, cut, trickle or compression asked for. It all runs from socket signals and
 * timers, so nothing is served while the thread blocks without running events.
 */
#include "local_http_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

LocalHttpServer::Response LocalHttpServer::Response::text(QByteArray body, int status)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.withHeader("Content-Type", "text/plain; charset=utf-8");
    return r;
}

LocalHttpServer::Response LocalHttpServer::Response::json(QByteArray body, int status)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.withHeader("Content-Type", "application/json");
    return r;
}

LocalHttpServer::LocalHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    m_fallback = [](const Request &) { return Response::text("not found", 404); };
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
    // Port 0 lets the system pick a free one, which port() then reports. Failure ends the test
    // program, so base() and url() can rely on a real port.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("LocalHttpServer: cannot listen on 127.0.0.1");
}

LocalHttpServer::~LocalHttpServer() = default;

void LocalHttpServer::route(const QString &path, Handler handler) { m_routes.insert(path, std::move(handler)); }

void LocalHttpServer::route(const QString &path, Response fixed)
{
    m_routes.insert(path, [fixed](const Request &) { return fixed; });
}

void LocalHttpServer::fallback(Handler handler) { m_fallback = std::move(handler); }

quint16 LocalHttpServer::port() const { return m_server->serverPort(); }

QString LocalHttpServer::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QUrl LocalHttpServer::url(const QString &pathAndQuery) const { return QUrl(base() + pathAndQuery); }

QList<LocalHttpServer::Request> LocalHttpServer::requestsTo(const QString &path) const
{
    QList<Request> out;
    for (const Request &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

void LocalHttpServer::onConnection()
{
    // One newConnection signal may stand for several waiting clients, so take them until none is
    // left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
    }
}

// Runs on each readyRead. An incomplete request goes back into the socket's "buffer" property and
// is parsed afresh when more arrives, so it is recorded and answered once, when whole.
void LocalHttpServer::handle(QTcpSocket *socket)
{
    // Requests are small: wait until the head and any announced body are all here.
    QByteArray buffered = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        socket->setProperty("buffer", buffered);
        return;
    }
    const QList<QByteArray> lines = buffered.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without the header this is 0 and the request ends at the blank line, whose 4 bytes are added
    // below: headEnd 50 and length 10 need 64 bytes.
    const qsizetype length = request.header("content-length").toLongLong();
    if (buffered.size() < headEnd + 4 + length) {
        socket->setProperty("buffer", buffered);
        return;
    }
    request.body = buffered.mid(headEnd + 4, length);
    socket->setProperty("buffer", buffered.mid(headEnd + 4 + length));
    // The scheme and host only make the target a full URL for QUrl to split: "/a%20b?x=1" becomes
    // path "/a b" and query "x=1". Routes thus match decoded paths.
    const QUrl parsed(QString::fromLatin1(request.target).prepend(QStringLiteral("http://h")));
    request.path = parsed.path(QUrl::FullyDecoded);
    request.query = parsed.query(QUrl::FullyDecoded);
    m_requests.append(request);
    answer(socket, request);
}

void LocalHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    const Handler handler = m_routes.value(request.path, m_fallback);
    const Response response = handler(request);
    // The socket stays open and silent; the request is already in m_requests, so a test can still
    // see it.
    if (response.hang)
        return;
    QPointer<QTcpSocket> guard(socket);
    // May run after a delay, so it holds copies: request refers to a local of handle that is gone
    // by then, and the client may have left, which guard shows.
    auto send = [guard, response, head = request.method == "HEAD"] {
        if (!guard)
            return;
        // qCompress gives a zlib stream behind four bytes of length; HTTP's "deflate" is that stream.
        const QByteArray content = response.deflate ? qCompress(response.body).mid(4) : response.body;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        if (response.deflate)
            out += "Content-Encoding: deflate\r\n";
        // The full size even for HEAD or a cut body: with 100 bytes and cutAfterBytes 10, the
        // client is promised 100, gets 10 and sees the connection close.
        out += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        const QByteArray body = head ? QByteArray()
                                     : response.cutAfterBytes >= 0 ? content.left(response.cutAfterBytes)
                                                                   : content;
        if (response.trickleHeadMs > 0 || response.trickleBodyMs > 0) {
            // One byte per tick, the head's bytes at the head's pace, then the body's.
            auto *timer = new QTimer(guard.data());
            const qsizetype headSize = out.size();
            auto sent = std::make_shared<qsizetype>(0);
            QObject::connect(timer, &QTimer::timeout, guard.data(),
                             [guard, timer, sent, headSize, all = out + body, response] {
                                 if (*sent >= all.size()) {
                                     timer->stop();
                                     guard->disconnectFromHost();
                                     return;
                                 }
                                 guard->write(all.mid((*sent)++, 1));
                                 // This is the wait before the next byte: with a head of 80 bytes,
                                 // the gap after byte 79 is the head's and after byte 80 the
                                 // body's. Closing takes one more tick after the last byte.
                                 const int gap = *sent < headSize ? response.trickleHeadMs : response.trickleBodyMs;
                                 timer->setInterval(gap);
                             });
            timer->start(0);
            return;
        }
        if (response.pieceGapMs <= 0 || body.isEmpty()) {
            guard->write(out + body);
            guard->disconnectFromHost();
            return;
        }
        guard->write(out);
        constexpr int kPieces = 4;
        // Rounded up so four pieces cover the body: 10 bytes go as 3, 3, 3 and 1. With 5 bytes the
        // last piece is empty, but it still closes the connection.
        const qsizetype step = (body.size() + kPieces - 1) / kPieces;
        for (int i = 0; i < kPieces; ++i)
            QTimer::singleShot(i * response.pieceGapMs, guard.data(),
                               [guard, piece = body.mid(i * step, step), last = i == kPieces - 1] {
                                   guard->write(piece);
                                   if (last)
                                       guard->disconnectFromHost();
                               });
    };
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, socket, send);
    else
        send();
}
