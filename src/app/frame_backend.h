#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QoviScope;
struct QoviNode;

// The connection status as the window shows it.
enum class LinkStatus { disconnected, connecting, connected, disconnecting };

// One server node as the window needs it: protocols in the node's order with their display names.
struct FrameNode {
    QString id;
    QString name;
    QStringList protocols;
    QStringList protocolNames;
};

// The node as the window shows it, with the display name of each protocol.
FrameNode frameNodeOf(const QoviNode &node);

// What the frame, the shell and the tray read from the profile, server, connection and desktop
// updater controllers, in one plain record.
struct FrameState {
    bool signedIn = false;
    LinkStatus status = LinkStatus::disconnected;
    QString error;
    QVector<FrameNode> nodes;
    QString selectedId;
    // The selected node's transport choice: "Авто" or one of its protocol labels.
    QString selectedProto = autoChoice();
    std::optional<QString> availableUpdate;

    static QString autoChoice() { return QString::fromUtf8("Авто"); }
    const FrameNode *selectedNode() const;
};

// The frame's one way to the profile, server, connection and desktop-updater controllers, which
// it reads and calls; the settings are read and changed through their own controller. A test or
// the snapshot tool places a stand-in in the scope.
class FrameBackend : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<FrameBackend> create(QoviScope &scope);

    virtual FrameState state() const = 0;

    virtual void toggle() = 0;
    virtual void connectTunnel() = 0;
    virtual void reconnect() = 0;
    // Ends the connection; the frame bounds the wait itself.
    virtual QCoro::Task<> shutdown() = 0;
    virtual QCoro::Task<> clearStaleProxy() = 0;
    virtual void select(QString nodeId) = 0;
    virtual void chooseProto(QString nodeId, QString proto) = 0;
    virtual void importToken(QString text) = 0;
    virtual void checkDesktopUpdate(bool silent) = 0;
    virtual void startDesktopUpdate() = 0;

signals:
    // Any of the states above changed.
    void changed();
    // A one-time notice for the window, such as the servers an import left out.
    void notice(const QString &text);
    // A one-time failure for the window, such as a launch link that did not import.
    void failure(const QString &text);
};
