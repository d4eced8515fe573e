#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class QoviScope;

// What went wrong in the engine; callers decide by this, never by the message.
enum class TunnelFault {
    coreMissing,
    notElevated,
    tunRightsMissing,
    notReady,
    coreExited,
    proxyFailed,
    coreChanged,
    coreDamaged,
    coreUnstartable,
    portTaken,
    tunFailed,
    downloadFailed,
    storageFailed,
    serverUnresolved,
    firewallFailed,
};

// A failure of the engine whose message is shown to the user as it stands.
class TunnelException : public std::exception {
public:
    TunnelException(TunnelFault fault, QString message);

    TunnelFault fault() const { return m_fault; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    static TunnelException coreMissing();
    static TunnelException notElevated();
    // TUN mode on Linux without root or the core's cap_net_admin.
    static TunnelException tunRightsMissing();
    static TunnelException notReady();
    // The core ended without being told to.
    static TunnelException coreExited();
    // The system's proxy mechanism is there but one of its steps failed.
    static TunnelException proxyFailed();
    // The core file is not the one the updater installed.
    static TunnelException coreChanged();
    // The core file is not a program this system runs (not executable, not its kind of program).
    static TunnelException coreDamaged();
    // The core file does not start (its `version` fails too); `reason` is the system's or its own.
    static TunnelException coreUnstartable(const QString &reason);
    // "Ядро не запускается", the words of that failure and of the core's status line.
    static QString unstartableText();
    // Another program listens on one of the core's fixed ports.
    static TunnelException portTaken(int port);
    // The core could not create the TUN interface; `reason` is its own.
    static TunnelException tunFailed(const QString &reason);
    // The subscription could not be read as a document (the import's own message).
    static TunnelException downloadFailed();
    // The configuration could not be written; `message` says why in the user's words.
    static TunnelException storageFailed(const QString &message);
    // The Kill Switch could not find the address of the server `host` before closing the network.
    static TunnelException serverUnresolved(const QString &host);
    // The Kill Switch's firewall could not be put up; `message` says why.
    static TunnelException firewallFailed(const QString &message);

private:
    TunnelFault m_fault;
    QString m_message;
    QByteArray m_utf8;
};

// Bytes the core has received and sent since it started.
struct TrafficTotals {
    qint64 down = 0;
    qint64 up = 0;
    bool operator==(const TrafficTotals &) const = default;
};

// What became of the system proxy at the last completed start.
enum class ProxyOutcome {
    untouched,   // TUN mode or routing off: the system proxy is not the client's business
    applied,     // every step succeeded; the proxy points at the core
    unavailable, // the system has no proxy mechanism the client knows; nothing was written
};

// What the connect controller needs from the tunnel: start it with a selection, stop it, and two
// questions asked while it runs.
class TunnelEngine : public QObject {
    Q_OBJECT
public:
    ~TunnelEngine() override = default;

    // Completes when traffic flows through the core; fails with TunnelException or another error.
    virtual QCoro::Task<> start(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                                std::optional<QString> selectedTag, bool routing, bool tun) = 0;
    // Undoes the system proxy and tells the core to end; never fails.
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<std::optional<TrafficTotals>> trafficTotals() = 0;
    virtual QCoro::Task<std::optional<QString>> exitIp() = 0;
    virtual ProxyOutcome proxyOutcome() const { return ProxyOutcome::untouched; }

    // With the Kill Switch on, a core that ends by itself leaves the system proxy pointing at its
    // port, so proxied programs get no connection instead of going direct; the next start with
    // the proxy wanted keeps it, and stop() undoes it.
    void setKillSwitch(bool on)
    {
        m_killSwitch = on;
        killSwitchChanged();
    }
    bool killSwitch() const { return m_killSwitch; }
    // Programs whose connections the core sends past the tunnel, from the next start on.
    void setExcludedApps(const QStringList &paths) { m_excludedApps = paths; }
    const QStringList &excludedApps() const { return m_excludedApps; }
    // In TUN mode the Kill Switch's firewall stands: nothing leaves but through the tunnel, and a
    // lost core's restarts run behind it.
    virtual bool firewallUp() const { return false; }
    // What the user must do by hand for the running connection to reach applications (no known
    // system-proxy mechanism), or none.
    virtual std::optional<QString> proxyNote() const { return std::nullopt; }

    // The one engine of the process: the sing-box supervisor.
    static std::unique_ptr<TunnelEngine> create(QoviScope &scope);

protected:
    virtual void killSwitchChanged() {}

signals:
    // A core that had become ready ended by itself. The engine has already stopped, except that
    // with the Kill Switch on an applied system proxy stays.
    void coreExited();

private:
    bool m_killSwitch = false;
    QStringList m_excludedApps;
};

TunnelEngine &tunnelEngineProvider(QoviScope &scope);
