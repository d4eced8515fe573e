#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

// One client per user and data folder: the first instance holds a lock file in the data folder
// and one named after that folder in the user's runtime folder, and listens on a local socket;
// a later start hands its launch link to it and ends. The second lock keeps a data folder that
// cannot take a lock file (read-only, full, a file in its place) to one client as well.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `dataRoot`: the client's data folder, which holds the lock.
    explicit SingleInstance(QString dataRoot, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the locks; false when another live process holds one. A lock left by a process that
    // no longer runs is taken over. True also when no lock could be made at all.
    bool tryLock();
    // Once locked: "Не удалось создать файл блокировки: " and the system's reason when the data
    // folder's lock file could not be made; empty when it was.
    QString lockProblem() const { return m_problem; }
    // Whether a lock is held: false when neither folder could take one, so nothing keeps a second
    // client out.
    bool guarded() const;
    // Once locked: receive what later starts hand over. False when the socket cannot be opened
    // (the lock is still held).
    bool listen();
    // From a later start: hands `link` (empty: none) to the instance holding the lock. True when
    // that instance confirmed it; it retries briefly while the holder is still starting.
    bool handOver(const QString &link, int timeoutMs = 5000);

    QString lockPath() const;
    // The lock in the runtime folder; empty when the system has no private runtime folder.
    QString runtimeLockPath() const;
    // Where this instance listens: beside the lock it holds in the data folder, else beside the other.
    QString serverName() const;

    static QString lockProblemText(const QString &reason);

signals:
    // A later start asked to be shown, with its launch link or an empty text.
    void handedOver(QString link);

private:
    void _accept();
    QString _key() const;
    // Where a holder may listen, in the order a later start tries them.
    QStringList _serverNames() const;

    QString m_root;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLockFile> m_runtimeLock;
    bool m_locked = false;
    QString m_problem;
    QLocalServer *m_server = nullptr;
};
