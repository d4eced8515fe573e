#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A scripted HTTP/1.1 server on 127.0.0.1 and a free port, for playing outside services.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;  // path with query, as sent
        QString path;       // decoded path without the query
        QString query;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const char *name) const { return headers.value(QByteArray(name).toLower()); }
    };
    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;        // wait before answering
        int cutAfterBytes = -1; // close the connection after this many body bytes (a broken transfer)
        bool hang = false;      // never answer
        int pieceGapMs = 0;     // the body in four pieces this far apart, so a client sees it arrive
        int trickleHeadMs = 0;  // the head one byte at a time this far apart
        int trickleBodyMs = 0;  // the body one byte at a time this far apart
        bool deflate = false;   // the body goes compressed, with "Content-Encoding: deflate"

        static Response text(QByteArray body, int status = 200);
        static Response json(QByteArray body, int status = 200);
        Response &withHeader(QByteArray name, QByteArray value)
        {
            headers.append(qMakePair(std::move(name), std::move(value)));
            return *this;
        }
    };
    using Handler = std::function<Response(const Request &)>;

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Answers requests whose path is exactly `path` (any method).
    void route(const QString &path, Handler handler);
    void route(const QString &path, Response fixed);
    // Answers every request that no route took; 404 by default.
    void fallback(Handler handler);

    quint16 port() const;
    QString base() const; // "http://127.0.0.1:PORT"
    QUrl url(const QString &pathAndQuery) const;
    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;

private:
    void onConnection();
    void handle(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer *m_server;
    QMap<QString, Handler> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
};
