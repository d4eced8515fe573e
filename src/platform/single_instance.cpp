#include "platform/single_instance.h"

#include "core/paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryFile>
#include <QThread>

#include <cerrno>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A handed-over message is one line of UTF-8; a link is never near this long.
constexpr qint64 kMaxMessage = 64 * 1024;
const QByteArray kConfirm = QByteArrayLiteral("ok\n");

enum class Take { taken, held, failed };

Take take(std::unique_ptr<QLockFile> &lock, const QString &path)
{
    lock = std::make_unique<QLockFile>(path);
    // Never stale by age: only a holder that no longer runs loses the lock.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return Take::taken;
    const QLockFile::LockError error = lock->error();
    lock.reset();
    return error == QLockFile::LockFailedError ? Take::held : Take::failed;
}

// QLockFile tells only that it failed; making a file there the same way tells why.
QString whyNoFileAt(const QString &path)
{
    QString reason;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QoviPaths::makePrivatePath(folder, &reason))
        return reason;
    QTemporaryFile probe(folder + QStringLiteral("/qovi.lock.XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    // A full disk may still take an empty file, but not what the lock writes into it.
    const QByteArray bytes(4096, '\0');
    if (probe.write(bytes) != bytes.size() || !probe.flush())
        return probe.errorString();
    return qt_error_string(EACCES);
}

// The user's own folder for sockets and locks, or empty when there is none that is certainly
// theirs alone.
QString runtimeFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath(); // under the user's profile
#else
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !session.isEmpty() ? session
                                              : QDir::tempPath() + QStringLiteral("/qovi-") + QString::number(::getuid());
    const QByteArray name = QFile::encodeName(folder);
    if (session.isEmpty())
        ::mkdir(name.constData(), S_IRWXU);
    // Another user's folder, a link or one others can write would let them take or read the lock.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return folder;
#endif
}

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

QString SingleInstance::lockProblemText(const QString &reason)
{
    return QString::fromUtf8("Не удалось создать файл блокировки: ") + reason;
}

QString SingleInstance::lockPath() const
{
    return QDir(m_root).absoluteFilePath(QStringLiteral("qovi.lock"));
}

QString SingleInstance::_key() const
{
    // Derived from the user's own data folder, so that each data folder has its own.
#ifdef Q_OS_WIN
    const QByteArray key = QDir::cleanPath(QDir(m_root).absolutePath()).toLower().toUtf8();
#else
    const QByteArray key = QDir::cleanPath(QDir(m_root).absolutePath()).toUtf8();
#endif
    return QStringLiteral("QOVI-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
}

QString SingleInstance::runtimeLockPath() const
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).absoluteFilePath(_key() + QStringLiteral(".lock"));
}

QStringList SingleInstance::_serverNames() const
{
#ifdef Q_OS_WIN
    // A pipe name, not a path.
    return {_key()};
#else
    // A socket file inside the user's private data folder, else inside the runtime folder.
    QStringList names{QDir(m_root).absoluteFilePath(QStringLiteral("qovi.socket"))};
    const QString folder = runtimeFolder();
    if (!folder.isEmpty())
        names << QDir(folder).absoluteFilePath(_key() + QStringLiteral(".socket"));
    return names;
#endif
}

QString SingleInstance::serverName() const
{
    const QStringList names = _serverNames();
    return !m_lock && m_runtimeLock ? names.last() : names.first();
}

bool SingleInstance::guarded() const
{
    return m_lock || m_runtimeLock;
}

bool SingleInstance::tryLock()
{
    if (m_locked)
        return true;
    m_problem.clear();
    const Take data = take(m_lock, lockPath());
    if (data == Take::held)
        return false;
    // Held as well, so that a start whose data folder takes no lock file meets this one here.
    const QString runtime = runtimeLockPath();
    if (!runtime.isEmpty() && take(m_runtimeLock, runtime) == Take::held) {
        m_lock.reset();
        return false;
    }
    if (data == Take::failed)
        m_problem = lockProblemText(whyNoFileAt(lockPath()));
    m_locked = true;
    return true;
}

bool SingleInstance::listen()
{
    if (!m_locked)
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
    const QStringList names = _serverNames();
    while (!deadline.hasExpired()) {
        for (const QString &name : names) {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
                continue;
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
