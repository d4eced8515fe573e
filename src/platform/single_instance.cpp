#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

// A handed-over message is one line of UTF-8; a link is never near this long.
constexpr qint64 kMaxMessage = 64 * 1024;
const QByteArray kConfirm = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString dataRoot, QObject *parent)
    : QObject(parent)
    , m_root(std::move(dataRoot))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lockPath() const
{
    return QDir(m_root).absoluteFilePath(QStringLiteral("qovi.lock"));
}

QString SingleInstance::serverName() const
{
#ifdef Q_OS_WIN
    // A pipe name, not a path: derived from the user's own data folder.
    const QByteArray key = QDir::cleanPath(QDir(m_root).absolutePath()).toLower().toUtf8();
    return QStringLiteral("QOVI-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
#else
    // A socket file inside the user's private data folder.
    return QDir(m_root).absoluteFilePath(QStringLiteral("qovi.socket"));
#endif
}

bool SingleInstance::tryLock()
{
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: only a holder that no longer runs loses the lock.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}

bool SingleInstance::listen()
{
    if (!m_lock || !m_lock->isLocked())
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
    }
    if (m_server->isListening())
        return true;
    // A socket file left by a killed holder; the lock says it is ours now.
    QLocalServer::removeServer(serverName());
    return m_server->listen(serverName());
}

void SingleInstance::_accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QString link = QString::fromUtf8(socket->readLine()).trimmed();
            socket->write(kConfirm);
            socket->flush();
            socket->disconnectFromServer();
            emit handedOver(link);
        });
    }
}

bool SingleInstance::handOver(const QString &link, int timeoutMs)
{
#ifdef Q_OS_WIN
    // The holder may bring its window to the front although this start owns the foreground.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray message = link.toUtf8();
    message.replace('\n', ' ');
    message.append('\n');
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(message);
            if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
            QByteArray answer;
            while (!answer.endsWith('\n') && socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                answer += socket.readAll();
            return answer == kConfirm;
        }
        // The holder has the lock but may not listen yet.
        QThread::msleep(100);
    }
    return false;
}
