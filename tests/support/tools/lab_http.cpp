// The web of a test network:
//   lab_http --listen ADDR:PORT [--listen [V6]:PORT] [--tls ADDR:PORT --cert FILE --key FILE] [--files DIR]
// (--tls serves the same over HTTPS with that certificate)
//
//   GET /ip              the caller's address as plain text
//   GET /generate_204    204, the connectivity check
//   GET /bytes/N         N bytes, sent as the caller reads them; with ?rate=R at most R bytes a
//                        second, so that a transfer lasts long enough to be watched
//   anything else        the file DIR/PATH (the query ignored); the lines of DIR/PATH.headers,
//                        "Name: value", are added to its answer
//
// Every request is logged on standard output as "CALLER<TAB>METHOD<TAB>TARGET", so a test sees who
// asked for what. Each answer closes its connection. Ends on SIGTERM like any process.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

QString g_files;

QString callerOf(const QTcpSocket *socket)
{
    QHostAddress a = socket->peerAddress();
    bool v4 = false;
    const quint32 mapped = a.toIPv4Address(&v4);
    if (v4)
        a = QHostAddress(mapped);
    return a.toString();
}

void log(const QString &caller, const QByteArray &method, const QByteArray &target)
{
    std::printf("%s\t%s\t%s\n", qPrintable(caller), method.constData(), target.constData());
    std::fflush(stdout);
}

void send(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &body,
          const QList<QByteArray> &extraHeaders = {})
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
    for (const QByteArray &h : extraHeaders)
        head += h + "\r\n";
    socket->write(head + "\r\n" + body);
    socket->disconnectFromHost();
}

// The body of /bytes/N in pieces, each written when the last has gone out, or paced to `rate`.
void stream(QTcpSocket *socket, qint64 total, qint64 rate)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  QByteArray::number(total) + "\r\nConnection: close\r\n\r\n");
    auto left = std::make_shared<qint64>(total);
    static const QByteArray piece(64 * 1024, 'q');
    auto more = [socket, left] {
        while (*left > 0 && socket->bytesToWrite() < 4 * piece.size()) {
            const qint64 n = qMin<qint64>(*left, piece.size());
            socket->write(piece.constData(), n);
            *left -= n;
        }
        if (*left == 0 && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    if (rate <= 0) {
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }
    auto *pace = new QTimer(socket);
    constexpr int kStepMs = 50;
    QObject::connect(pace, &QTimer::timeout, socket, [socket, left, pace, step = qMax<qint64>(1, rate * kStepMs / 1000)] {
        const qint64 n = qMin(*left, step);
        socket->write(QByteArray(n, 'q'));
        *left -= n;
        if (*left == 0) {
            pace->stop();
            socket->disconnectFromHost();
        }
    });
    pace->start(kStepMs);
}

void answer(QTcpSocket *socket, const QByteArray &method, const QByteArray &target)
{
    const QString caller = callerOf(socket);
    log(caller, method, target);
    const QString path = QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    if (path == QLatin1String("/ip"))
        return send(socket, 200, "OK", caller.toUtf8() + '\n', {"Content-Type: text/plain"});
    if (path == QLatin1String("/generate_204"))
        return send(socket, 204, "No Content", {});
    if (path.startsWith(QLatin1String("/bytes/"))) {
        bool ok = false;
        const qint64 n = path.mid(7).toLongLong(&ok);
        const qsizetype q = target.indexOf("?rate=");
        const qint64 rate = q < 0 ? 0 : target.mid(q + 6).toLongLong();
        if (ok && n >= 0)
            return stream(socket, n, rate);
    }
    if (!g_files.isEmpty() && !path.contains(QLatin1String(".."))) {
        QFile file(g_files + path);
        if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly)) {
            QList<QByteArray> headers;
            QFile extra(file.fileName() + QStringLiteral(".headers"));
            if (extra.open(QIODevice::ReadOnly))
                for (const QByteArray &line : extra.readAll().split('\n'))
                    if (!line.trimmed().isEmpty())
                        headers.append(line.trimmed());
            return send(socket, 200, "OK", file.readAll(), headers);
        }
    }
    send(socket, 404, "Not Found", "not found\n");
}

void serve(QTcpSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    auto read = [socket, buffer, answered] {
        if (*answered) {
            socket->readAll();
            return;
        }
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer->size() > 64 * 1024)
                socket->abort();
            return;
        }
        const QList<QByteArray> request = buffer->left(buffer->indexOf("\r\n")).split(' ');
        *answered = true;
        if (request.size() != 3)
            return send(socket, 400, "Bad Request", {});
        answer(socket, request[0], request[1]);
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A TLS connection may bring its request along with the end of the handshake.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, read, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QStringList plain, tls;
    QString cert, key;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString &name = args[i], &value = args[i + 1];
        if (name == QLatin1String("--files"))
            g_files = QDir(value).absolutePath();
        else if (name == QLatin1String("--listen"))
            plain << value;
        else if (name == QLatin1String("--tls"))
            tls << value;
        else if (name == QLatin1String("--cert"))
            cert = value;
        else if (name == QLatin1String("--key"))
            key = value;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!tls.isEmpty()) {
        QFile c(cert), k(key);
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "lab_http: cannot read the certificate or the key\n");
            return 1;
        }
        config.setLocalCertificate(QSslCertificate(c.readAll()));
        const QByteArray pem = k.readAll();
        QSslKey privateKey(pem, QSsl::Ec);
        config.setPrivateKey(privateKey.isNull() ? QSslKey(pem, QSsl::Rsa) : privateKey);
    }
    QList<QTcpServer *> servers;
    auto listen = [&](const QString &where, bool secure) {
        const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
        QString host = where.left(colon);
        if (host.startsWith(QLatin1Char('[')))
            host = host.mid(1, host.size() - 2);
        QTcpServer *server = nullptr;
        if (secure) {
            auto *ssl = new QSslServer(&app);
            ssl->setSslConfiguration(config);
            server = ssl;
        } else {
            server = new QTcpServer(&app);
        }
        if (!server->listen(QHostAddress(host), quint16(where.mid(colon + 1).toUInt()))) {
            std::fprintf(stderr, "lab_http: cannot listen on %s: %s\n", qPrintable(where), qPrintable(server->errorString()));
            return false;
        }
        // A TLS connection is served once its handshake is done, which is when it is pending.
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [server] {
            while (QTcpSocket *s = server->nextPendingConnection())
                serve(s);
        });
        servers.append(server);
        return true;
    };
    for (const QString &where : plain)
        if (!listen(where, false))
            return 1;
    for (const QString &where : tls)
        if (!listen(where, true))
            return 1;
    if (servers.isEmpty()) {
        std::fprintf(stderr, "usage: lab_http --listen ADDR:PORT [--tls ADDR:PORT --cert FILE --key FILE] [--files DIR]\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
