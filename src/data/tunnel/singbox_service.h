#pragma once

#include "data/tunnel/core_config.h"
#include "data/tunnel/system_proxy.h"
#include "data/tunnel/tunnel_engine.h"

#include <QPointer>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ProgramRunner;
class QoviScope;

// The tunnel engine: writes the core's configuration, runs the sing-box core as a child process,
// waits until traffic flows through it and points the system proxy at it.
class SingboxService : public TunnelEngine {
    Q_OBJECT
public:
    using Json = CoreConfig::Json;

    explicit SingboxService(QoviScope &scope);
    ~SingboxService() override;

    QCoro::Task<> start(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                        std::optional<QString> selectedTag, bool routing, bool tun) override;
    QCoro::Task<> stop() override;
    QCoro::Task<std::optional<TrafficTotals>> trafficTotals() override;
    QCoro::Task<std::optional<QString>> exitIp() override;
    ProxyOutcome proxyOutcome() const override { return m_proxyOutcome; }
    std::optional<QString> proxyNote() const override;
    bool firewallUp() const override { return m_fenced; }

    // The core program, where the updater installs it.
    static QString coreExe();
    static bool coreReady();
    // The folder the core runs in, holding config.json and singbox.log.
    static QString runDir();

    // This engine has set the system proxy and must undo it at stop.
    bool proxyApplied() const { return m_proxyApplied; }
    const SystemProxy::Saved &saved() const { return *m_saved; }
    // The running core, or none.
    QProcess *process() const { return m_process; }

    static QCoro::Task<> clearStaleProxy(std::shared_ptr<ProgramRunner> runner);
    // Takes away a Kill Switch firewall a killed client left; the notice to show when there was one.
    static QCoro::Task<std::optional<QString>> clearStaleFirewall(std::shared_ptr<ProgramRunner> runner);

    // The configuration a start with these arguments writes: config.json whole, returning its
    // absolute path, or only the document. `excludedApps` are the programs whose traffic goes
    // past the tunnel.
    static QCoro::Task<QString> buildConfig(QString subUrl, std::optional<QString> extOutboundsJson,
                                            QStringList nodeTags, std::optional<QString> selectedTag, bool tun,
                                            QStringList excludedApps = {});
    static QCoro::Task<Json> buildDocument(QString subUrl, std::optional<QString> extOutboundsJson,
                                           QStringList nodeTags, std::optional<QString> selectedTag, bool tun,
                                           QStringList excludedApps = {});

private:
    QCoro::Task<> _applySystemProxy(bool on);
    QCoro::Task<bool> _isElevated();
    // The refusal of TUN mode in this system's own words.
    TunnelException _rightsMissing();

    // The subscription's outbound list, asked for in the core's format.
    static QCoro::Task<Json> _fetchAndNormalize(QString link);

    QCoro::Task<bool> _waitReady();
    // One request for the exit address through the core.
    QCoro::Task<std::optional<QString>> _askExitIp();
    void _attachLog(QProcess *process);
    // The end of the current core's output, kept for the reason of a failed start.
    void _keepTail(const QString &text);
    // The core's own words for a TUN interface it could not create, from that output.
    std::optional<QString> _tunFailure() const;

    std::shared_ptr<ProgramRunner> runner();
    // Ends the current core; undoes the system proxy too unless `keepProxy`, and the Kill
    // Switch's firewall unless `keepFirewall`.
    QCoro::Task<> _teardown(bool keepProxy, bool keepFirewall = false);
    // The configuration of a start in TUN mode behind the firewall: the one the firewall was
    // made for while it stands, else built and pinned to the servers' addresses.
    QCoro::Task<Json> _fencedDocument(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                                      std::optional<QString> selectedTag);
    // Puts the firewall up for the running core; the failure in the user's words.
    QCoro::Task<std::optional<QString>> _raiseFirewall();
    QCoro::Task<> _lowerFirewall();
    void killSwitchChanged() override;
    // Sets the system proxy for the start of `generation`.
    QCoro::Task<SystemProxy::Outcome> _setProxyFor(quint64 generation);
    QProcess *_launch(const QString &configPath);
    void _onCoreFinished(QProcess *process);
    void _release(QProcess *process);

    QPointer<QoviScope> m_scope;
    std::shared_ptr<SystemProxy::Saved> m_saved;
    QPointer<QProcess> m_process;
    // Cores told to end that may still hold the ports.
    QList<QPointer<QProcess>> m_ending;
    // Each start and each stop begins a new generation; a start that finds a newer one after an
    // await gives up, undoing only what it did itself.
    quint64 m_generation = 0;
    // Counts the stops; a start still in its checks when one comes gives up as well.
    quint64 m_stops = 0;
    ProxyOutcome m_proxyOutcome = ProxyOutcome::untouched;
    bool m_proxyApplied = false;
    // The last start completed and its core has not been stopped.
    bool m_running = false;
    // The last launched core ended without being told to.
    bool m_coreExited = false;
    // Why the system refused to launch the last core, or empty.
    QString m_launchError;
    // The exit address the readiness wait of the current start saw, for the first question after
    // it: asking again at once would cost a whole round through the tunnel for the same answer.
    std::optional<QString> m_readyIp;
    QString m_outputTail;
    // The Kill Switch's firewall is ours to take away (set before it is put up, so a stop
    // meanwhile takes it away after), with the configuration and the addresses it was made for.
    bool m_fenced = false;
    std::optional<Json> m_fencedConfig;
    QStringList m_fencedServers;
};
