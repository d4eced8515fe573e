#pragma once

#include "core/state_holder.h"
#include "core/vpn_status.h"
#include "data/tunnel/tunnel_engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <variant>

class QoviScope;
class QTimer;

// Failures of the controller itself, beside those the engine reports.
enum class ConnectFault {
    noSubscription,
    unexpected,   // the engine failed with something other than its own failure
    heldRetrying, // the Kill Switch holds the traffic while the core is started again
    heldGaveUp,   // every restart failed; the traffic stays held
    coreInstallFailed, // the core could not be installed for a first connect
};
// What the error of a connection is; screens decide by this, never by the text.
using ConnectErrorKind = std::variant<TunnelFault, ConnectFault>;

// The connection as screens and the tray see it. Immutable.
struct ConnectState {
    VpnStatus status = VpnStatus::disconnected;
    std::chrono::seconds elapsed{0};
    double downMbps = 0.0; // megabits (10^6 bits) per second
    double upMbps = 0.0;
    std::optional<QString> exitIp;
    bool checking = false;
    // The core is being installed, the connect follows.
    bool installingCore = false;
    std::optional<QString> error;
    std::optional<ConnectErrorKind> errorKind; // set and cleared with the error
    // While connected: what the user must set by hand (no system-proxy mechanism here).
    std::optional<QString> notice;

    struct Changes {
        std::optional<VpnStatus> status;
        std::optional<std::chrono::seconds> elapsed;
        std::optional<double> downMbps;
        std::optional<double> upMbps;
        std::optional<QString> exitIp;
        std::optional<bool> checking;
        std::optional<bool> installingCore;
        std::optional<QString> error;
        std::optional<ConnectErrorKind> errorKind; // goes with the error
        bool clearError = false;
        bool clearIp = false;
        std::optional<QString> notice;
        bool clearNotice = false;
    };
    ConnectState copyWith(const Changes &changes) const;

    bool operator==(const ConnectState &) const = default;
};

// The state machine of the connection: gathers profile, selection and settings, drives the
// tunnel engine, and while connected ticks once a second for the time and the rates.
class ConnectController : public QObject {
    Q_OBJECT
public:
    explicit ConnectController(QoviScope &scope);
    ~ConnectController() override;

    StateHolder<ConnectState> &state() { return m_state; }
    const ConnectState &current() const { return m_state.value(); }

    QCoro::Task<> connect();
    QCoro::Task<> toggle();
    QCoro::Task<> reconnect();
    // Ends the connection in whatever state it is, a start under way or a Kill Switch hold
    // included; afterwards no core runs and the system proxy is the user's again.
    QCoro::Task<> end();
    QCoro::Task<> checkConnection();
    // With no core installed: installs it through the updater, then connects. A failed install
    // leaves the updater's text as the error.
    QCoro::Task<> installCoreAndConnect();
    // Full quit: cancel the ticker, stop the engine, swallow every failure.
    QCoro::Task<> shutdown();

    // Megabits per second for `bytes` moved in `seconds`, clamped to 0..100000.
    static double rate(qint64 bytes, double seconds);

    static QString noSubscriptionText();
    static QString genericFailureText();
    // The Kill Switch holds the traffic while the core is started again.
    static QString blockedRetryingText();
    // Every restart failed; the traffic stays blocked.
    static QString blockedGaveUpText();
    // The Kill Switch holds the traffic on the dead port: a restart is under way or every one failed.
    bool blocking() const { return m_blocking; }

    // Pause between the stop and the new connect of a reconnect.
    static constexpr int kReconnectPauseMs = 1500;
    static constexpr int kTickMs = 1000;
    // Pauses before the restarts after the core was lost with the Kill Switch on.
    static constexpr int kRestartPausesMs[] = {1000, 2000, 4000};

private:
    QCoro::Task<> _connect();
    QCoro::Task<> _disconnect();
    void _startTicking();
    QCoro::Task<> _poll();
    void publish(ConnectState next) { m_state.publish(std::move(next)); }
    void _stopTicking();
    void _onCoreExited();
    void _onKillSwitch(bool on);
    QCoro::Task<> _restartAfterLoss(quint64 attempt, bool blocking);
    // One engine start with the last selection; true when the tunnel is up again.
    QCoro::Task<bool> _restartOnce(quint64 attempt);

    // What the last connect asked the engine for, so a restart uses the same selection.
    struct StartArgs {
        QString subUrl;
        std::optional<QString> extOutboundsJson;
        QStringList nodeTags;
        std::optional<QString> selectedTag;
        bool routing = true;
        bool tun = false;
    };

    QPointer<QoviScope> m_scope;
    StateHolder<ConnectState> m_state;
    QTimer *m_ticker = nullptr;
    bool m_polling = false;
    std::optional<qint64> m_lastDown;
    std::optional<qint64> m_lastUp;
    std::optional<QDateTime> m_lastSampleAt;
    // Every operation that takes over the engine begins a new attempt; a connect that finds its
    // attempt overtaken after an await leaves engine and state to the newer one.
    quint64 m_attempt = 0;
    std::optional<StartArgs> m_lastStart;
    // The Kill Switch keeps the system proxy on a lost core's port.
    bool m_blocking = false;
    // The connected time when the core was lost, and the clock of the time since: a restart
    // continues the session's time instead of starting it again.
    std::chrono::seconds m_elapsedAtLoss{0};
    QElapsedTimer m_sinceLoss;
    // Restarts after lost cores since the user last connected.
    int m_restartsUsed = 0;
};

StateHolder<ConnectState> &connectControllerProvider(QoviScope &scope);
