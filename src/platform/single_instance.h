#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One client per user: the first instance holds a lock file in the data folder and listens on a
// local socket; a later start hands its launch link to it and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `dataRoot`: the client's data folder, which holds the lock.
    explicit SingleInstance(QString dataRoot, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock; false when another live process holds it. A lock left by a process that
    // no longer runs is taken over.
    bool tryLock();
    // Once locked: receive what later starts hand over. False when the socket cannot be opened
    // (the lock is still held).
    bool listen();
    // From a later start: hands `link` (empty: none) to the instance holding the lock. True when
    // that instance confirmed it; it retries briefly while the holder is still starting.
    bool handOver(const QString &link, int timeoutMs = 5000);

    QString lockPath() const;
    QString serverName() const;

signals:
    // A later start asked to be shown, with its launch link or an empty text.
    void handedOver(QString link);

private:
    void _accept();

    QString m_root;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
