#include "features/connect/connect_controller.h"

#include "core/bounded_wait.h"
#include "core/live_connection.h"
#include "core/qovi_scope.h"
#include "data/tunnel/tunnel_engine.h"
#include "data/updater/updater.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <iterator>

using namespace std::chrono_literals;

namespace {

// Disconnected after the core ended by itself.
ConnectState lostCoreState()
{
    const TunnelException lost = TunnelException::coreExited();
    return ConnectState{}.copyWith({.error = lost.message(), .errorKind = lost.fault()});
}

} // namespace

ConnectState ConnectState::copyWith(const Changes &c) const
{
    ConnectState s = *this;
    if (c.status)
        s.status = *c.status;
    if (c.elapsed)
        s.elapsed = *c.elapsed;
    if (c.downMbps)
        s.downMbps = *c.downMbps;
    if (c.upMbps)
        s.upMbps = *c.upMbps;
    if (c.exitIp)
        s.exitIp = c.exitIp;
    if (c.checking)
        s.checking = *c.checking;
    if (c.installingCore)
        s.installingCore = *c.installingCore;
    if (c.error) {
        s.error = c.error;
        s.errorKind = c.errorKind;
    }
    if (c.clearIp)
        s.exitIp.reset();
    if (c.clearError) {
        s.error.reset();
        s.errorKind.reset();
    }
    if (c.notice)
        s.notice = c.notice;
    if (c.clearNotice)
        s.notice.reset();
    return s;
}

ConnectController::ConnectController(QoviScope &scope) : m_scope(&scope), m_ticker(new QTimer(this))
{
    m_ticker->setInterval(kTickMs);
    m_ticker->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_ticker, &QTimer::timeout, this, [this] { _poll(); });
    // Selects just the Kill Switch field, so the handler deals with that one setting and not with
    // whole settings objects.
    settingsProvider(scope).watchField(
        this, [](const QoviSettings &s) { return s.killSwitch; }, [this](bool on) { _onKillSwitch(on); });
}

ConnectController::~ConnectController() = default;

QString ConnectController::noSubscriptionText() { return QString::fromUtf8("Нет подписки — импортируйте её в профиле."); }

QString ConnectController::genericFailureText() { return QString::fromUtf8("Ошибка подключения"); }

QString ConnectController::blockedRetryingText()
{
    return QString::fromUtf8("Туннель прерван — трафик заблокирован, переподключение…");
}

QString ConnectController::blockedGaveUpText()
{
    return QString::fromUtf8(
        "Туннель прерван. Трафик заблокирован Kill Switch — подключитесь снова или выключите Kill Switch.");
}

QCoro::Task<> ConnectController::connect()
{
    if (current().status == VpnStatus::disconnected && !current().installingCore)
        co_await _connect();
}

QCoro::Task<> ConnectController::toggle()
{
    // The install ends in a connect of its own.
    if (current().installingCore)
        co_return;
    switch (current().status) {
    case VpnStatus::disconnected:
        co_await _connect();
        break;
    case VpnStatus::connected:
    case VpnStatus::connecting:
        // While connecting this cancels: the start is overtaken and nothing stays behind.
        co_await _disconnect();
        break;
    case VpnStatus::disconnecting:
        break;
    }
}

QCoro::Task<> ConnectController::_connect()
{
    if (!m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    QPointer<QoviScope> scope = m_scope;
    const std::shared_ptr<const ProfileState> profile = profileProvider(*scope).snapshot();
    if (profile->subUrl.isEmpty()) {
        // Also ends a reconnect whose profile went away meanwhile.
        publish(current().copyWith({.status = VpnStatus::disconnected, .error = noSubscriptionText(),
                                    .errorKind = ConnectFault::noSubscription}));
        co_return;
    }
    const quint64 attempt = ++m_attempt;
    auto overtaken = [&self, &scope, attempt] { return !self || !scope || self->m_attempt != attempt; };
    m_blocking = false;
    m_restartsUsed = 0;
    m_elapsedAtLoss = 0s;
    m_sinceLoss.invalidate();
    publish(current().copyWith({.status = VpnStatus::connecting,
                                .checking = false,
                                .clearError = true,
                                .clearIp = true,
                                .clearNotice = true}));

    std::optional<QString> failure;
    std::optional<ConnectErrorKind> failureKind;
    try {
        const QoviSettings settings = settingsProvider(*scope).value();
        const ServersState servers = serversProvider(*scope).value();
        const std::optional<QString> selectedTag = servers.selectedTag();
        const QStringList nodeTags = selectedTag ? QStringList() : servers.selectedNodeTags();
        const std::optional<QString> external =
            profile->external ? std::optional<QString>(profile->extOutboundsJson()) : std::nullopt;
        TunnelEngine &engine = tunnelEngineProvider(*scope);
        QObject::connect(&engine, &TunnelEngine::coreExited, this, &ConnectController::_onCoreExited, Qt::UniqueConnection);
        engine.setKillSwitch(settings.killSwitch);
        engine.setExcludedApps(settings.excludedApps);
        m_lastStart = StartArgs{profile->subUrl, external, nodeTags, selectedTag, settings.routing, settings.tunMode};

        // A core tried while the last one ran goes in before anything launches.
        co_await scope->read<UpdaterController>().installPending();
        if (overtaken())
            co_return;
        co_await engine.start(profile->subUrl, external, nodeTags, selectedTag, settings.routing, settings.tunMode);
        if (overtaken())
            co_return;
        const std::optional<QString> ip = co_await tunnelEngineProvider(*scope).exitIp();
        if (overtaken())
            co_return;
        m_lastDown.reset();
        m_lastUp.reset();
        m_lastSampleAt.reset();
        ConnectState::Changes up{.status = VpnStatus::connected, .elapsed = 0s, .exitIp = ip};
        up.clearIp = !ip;
        up.notice = tunnelEngineProvider(*scope).proxyNote();
        up.clearNotice = !up.notice;
        publish(current().copyWith(up));
        // A medium haptic pulse would go here; the desktop has none.
        _startTicking();
        co_return;
    } catch (const TunnelException &e) {
        failure = e.message();
        failureKind = e.fault();
        // The core's row says so too.
        if (e.fault() == TunnelFault::coreUnstartable && scope)
            scope->read<UpdaterController>().readCoreVersion();
    } catch (...) {
        failure = genericFailureText();
        failureKind = ConnectFault::unexpected;
    }
    if (overtaken())
        co_return;
    // No core and no system proxy are left behind by a failed connect.
    co_await tunnelEngineProvider(*scope).stop();
    if (overtaken())
        co_return;
    publish(current().copyWith({.status = VpnStatus::disconnected, .error = failure, .errorKind = failureKind}));
}

QCoro::Task<> ConnectController::_disconnect()
{
    if (!m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    ++m_attempt;
    m_blocking = false;
    publish(current().copyWith({.status = VpnStatus::disconnecting}));
    _stopTicking();
    co_await tunnelEngineProvider(*m_scope).stop();
    if (!self || !m_scope)
        co_return;
    // A light haptic pulse would go here.
    publish(ConnectState{});
    // Left running: it waits for the core just told to end, and a connect meanwhile launches
    // the old core rather than wait for the swap.
    m_scope->read<UpdaterController>().installPending();
}

QCoro::Task<> ConnectController::installCoreAndConnect()
{
    if (!m_scope || current().status != VpnStatus::disconnected || current().installingCore)
        co_return;
    QPointer<ConnectController> self(this);
    QPointer<QoviScope> scope = m_scope;
    const quint64 attempt = ++m_attempt;
    publish(current().copyWith({.installingCore = true, .clearError = true}));
    co_await scope->read<UpdaterController>().download(Comp::core);
    if (!self || !scope || m_attempt != attempt)
        co_return;
    const CompStatus core = scope->read<UpdaterController>().status(Comp::core);
    if (core.error || !core.installed) {
        publish(current().copyWith({.installingCore = false,
                                    .error = core.error.value_or(genericFailureText()),
                                    .errorKind = ConnectFault::coreInstallFailed}));
        co_return;
    }
    publish(current().copyWith({.installingCore = false}));
    co_await _connect();
}

QCoro::Task<> ConnectController::end()
{
    // No engine was ever made: nothing of the tunnel exists to end.
    if (!m_scope || !m_scope->created<TunnelEngine>()) {
        if (!(current() == ConnectState{}))
            publish(ConnectState{});
        co_return;
    }
    co_await _disconnect();
}

QCoro::Task<> ConnectController::reconnect()
{
    const VpnStatus status = current().status;
    if ((status != VpnStatus::connected && status != VpnStatus::connecting) || !m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    // Of several quick calls only the last goes on: if the first takes 5 and the second 6, the
    // first finds 6 after its await and returns. The survivor's _connect() then raises the counter
    // to 7.
    const quint64 attempt = ++m_attempt;
    m_blocking = false;
    // A running address check is now overtaken and will not reset its own flag, so it is reset
    // here.
    publish(current().copyWith({.status = VpnStatus::connecting, .checking = false, .clearIp = true}));
    _stopTicking();
    co_await tunnelEngineProvider(*m_scope).stop();
    if (!self || !m_scope || m_attempt != attempt)
        co_return;
    co_await sleepPrecisely(std::chrono::milliseconds(kReconnectPauseMs));
    // A later reconnect, a shutdown or a lost core took over during the pause.
    if (!self || !m_scope || m_attempt != attempt)
        co_return;
    co_await _connect();
}

QCoro::Task<> ConnectController::checkConnection()
{
    if (current().status != VpnStatus::connected || !m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    // The number is read but not raised, because a check must not cancel the connection it looks
    // at.
    const quint64 attempt = m_attempt;
    publish(current().copyWith({.checking = true}));
    const std::optional<QString> ip = co_await tunnelEngineProvider(*m_scope).exitIp();
    // The answer belongs to the connection it was asked for; a newer one has reset `checking`.
    if (!self || m_attempt != attempt || current().status != VpnStatus::connected)
        co_return;
    // A lookup without an answer keeps the address already shown.
    publish(current().copyWith({.exitIp = ip ? ip : current().exitIp, .checking = false}));
}

QCoro::Task<> ConnectController::shutdown()
{
    ++m_attempt;
    m_blocking = false;
    _stopTicking();
    if (!m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    try {
        co_await tunnelEngineProvider(*m_scope).stop();
        if (self && m_scope)
            co_await m_scope->read<UpdaterController>().installPending();
    } catch (...) {
        // Shutting down: a stop that fails cannot be retried, and the quit must not wait.
    }
    // The status stays true when the process lives on (a session end the user called off).
    if (self && !(current() == ConnectState{}))
        publish(ConnectState{});
}

void ConnectController::_startTicking()
{
    _stopTicking();
    m_ticker->start();
}

void ConnectController::_stopTicking() { m_ticker->stop(); }

double ConnectController::rate(qint64 bytes, double seconds)
{
    if (seconds <= 0)
        return 0.0;
    return std::clamp(double(bytes) * 8.0 / 1'000'000.0 / seconds, 0.0, 100000.0);
}

QCoro::Task<> ConnectController::_poll()
{
    if (current().status != VpnStatus::connected || !m_scope)
        co_return;
    if (m_polling) {
        publish(current().copyWith({.elapsed = current().elapsed + 1s}));
        co_return;
    }
    QPointer<ConnectController> self(this);
    m_polling = true;
    try {
        const std::optional<TrafficTotals> totals = co_await tunnelEngineProvider(*m_scope).trafficTotals();
        if (!self)
            co_return;
        const QDateTime now = QDateTime::currentDateTime();
        double down = current().downMbps;
        double up = current().upMbps;
        if (totals && m_lastSampleAt && m_lastDown) {
            const double seconds = double(m_lastSampleAt->msecsTo(now)) / 1000.0;
            if (seconds > 0) {
                down = rate(totals->down - *m_lastDown, seconds);
                up = rate(totals->up - m_lastUp.value_or(0), seconds);
            }
        }
        if (totals) {
            m_lastDown = totals->down;
            m_lastUp = totals->up;
            m_lastSampleAt = now;
        }
        if (current().status == VpnStatus::connected)
            publish(current().copyWith({.elapsed = current().elapsed + 1s, .downMbps = down, .upMbps = up}));
    } catch (...) {
        // The tick is dropped.
    }
    if (self)
        m_polling = false;
}

void ConnectController::_onCoreExited()
{
    const VpnStatus status = current().status;
    if (status != VpnStatus::connected && status != VpnStatus::connecting)
        return;
    const quint64 attempt = ++m_attempt;
    _stopTicking();
    m_elapsedAtLoss = status == VpnStatus::connected ? current().elapsed : m_elapsedAtLoss;
    if (!m_sinceLoss.isValid() || status == VpnStatus::connected)
        m_sinceLoss.start();
    const bool killSwitch = m_scope && settingsProvider(*m_scope).value().killSwitch && m_lastStart;
    if (!killSwitch) {
        // The engine has already stopped itself (proxy undone); the log stays for the user.
        publish(lostCoreState());
        return;
    }
    // Blocking needs the system proxy kept on the dead port, or in TUN mode the firewall. With
    // routing off or without a proxy mechanism nothing blocks, and the text says no more.
    const TunnelEngine &engine = tunnelEngineProvider(*m_scope);
    const bool blocking = engine.proxyOutcome() == ProxyOutcome::applied || engine.firewallUp();
    _restartAfterLoss(attempt, blocking);
}

QCoro::Task<> ConnectController::_restartAfterLoss(quint64 attempt, bool blocking)
{
    QPointer<ConnectController> self(this);
    auto overtaken = [&self, attempt] { return !self || !self->m_scope || self->m_attempt != attempt; };
    m_blocking = blocking;
    ConnectState lost = blocking ? ConnectState{}.copyWith({.error = blockedRetryingText(),
                                                              .errorKind = ConnectFault::heldRetrying})
                                 : lostCoreState();
    publish(lost.copyWith({.status = VpnStatus::connecting}));
    // Three restarts per connection the user made: a core that keeps dying is given up on.
    while (m_restartsUsed < int(std::size(kRestartPausesMs))) {
        const int pauseMs = kRestartPausesMs[m_restartsUsed++];
        co_await sleepPrecisely(std::chrono::milliseconds(pauseMs));
        if (overtaken())
            co_return;
        const bool up = co_await _restartOnce(attempt);
        if (overtaken() || up)
            co_return;
    }
    if (m_blocking) {
        // The proxy stays on the dead port until the user connects, turns the Kill Switch off
        // or quits.
        publish(ConnectState{}.copyWith({.error = blockedGaveUpText(), .errorKind = ConnectFault::heldGaveUp}));
        co_return;
    }
    co_await tunnelEngineProvider(*m_scope).stop();
    if (overtaken())
        co_return;
    publish(lostCoreState());
}

QCoro::Task<bool> ConnectController::_restartOnce(quint64 attempt)
{
    QPointer<ConnectController> self(this);
    QPointer<QoviScope> scope = m_scope;
    auto overtaken = [&self, &scope, attempt] { return !self || !scope || self->m_attempt != attempt; };
    const StartArgs args = *m_lastStart;
    try {
        co_await scope->read<UpdaterController>().installPending();
        if (overtaken())
            co_return false;
        co_await tunnelEngineProvider(*scope).start(args.subUrl, args.extOutboundsJson, args.nodeTags,
                                                    args.selectedTag, args.routing, args.tun);
    } catch (...) {
        // The engine has ended the failed try's core; a blocking proxy stays.
        co_return false;
    }
    if (overtaken())
        co_return false;
    const std::optional<QString> ip = co_await tunnelEngineProvider(*scope).exitIp();
    if (overtaken())
        co_return false;
    m_blocking = false;
    m_lastDown.reset();
    m_lastUp.reset();
    m_lastSampleAt.reset();
    const auto elapsed =
        m_elapsedAtLoss + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(m_sinceLoss.elapsed()));
    m_sinceLoss.invalidate();
    ConnectState::Changes up{.status = VpnStatus::connected, .elapsed = elapsed, .exitIp = ip, .clearError = true};
    up.notice = tunnelEngineProvider(*scope).proxyNote();
    up.clearIp = !ip;
    publish(ConnectState{}.copyWith(up));
    _startTicking();
    co_return true;
}

void ConnectController::_onKillSwitch(bool on)
{
    if (m_scope && m_scope->created<TunnelEngine>())
        tunnelEngineProvider(*m_scope).setKillSwitch(on);
    if (on || !m_blocking || !m_scope)
        return;
    // Turned off while traffic is held: the user's own proxy comes back at once, and any
    // restart still to come is called off.
    m_blocking = false;
    ++m_attempt;
    QPointer<ConnectController> self(this);
    [](QPointer<ConnectController> controller, QPointer<QoviScope> scope) -> QCoro::Task<> {
        co_await tunnelEngineProvider(*scope).stop();
        if (controller)
            controller->publish(lostCoreState());
    }(self, m_scope);
}

StateHolder<ConnectState> &connectControllerProvider(QoviScope &scope) { return scope.read<ConnectController>().state(); }

namespace {

// The connection for controllers that may not include this one: it reads the controller through
// the scope at each use.
class ScopedConnection final : public LiveConnection {
public:
    explicit ScopedConnection(QoviScope &scope)
        : m_scope(&scope)
    {
    }

    VpnStatus status() const override
    {
        // A controller not created yet has no connection, so the answer is given without going
        // through read().
        if (!m_scope || !m_scope->created<ConnectController>())
            return VpnStatus::disconnected;
        return m_scope->read<ConnectController>().current().status;
    }

    void reconnect() override
    {
        // The task is left running and not awaited; the controller itself ignores the call unless
        // it is connected or connecting.
        if (m_scope)
            m_scope->read<ConnectController>().reconnect();
    }

    QCoro::Task<> end() override
    {
        if (m_scope && m_scope->created<ConnectController>())
            co_await m_scope->read<ConnectController>().end();
    }

private:
    QPointer<QoviScope> m_scope;
};

} // namespace

std::unique_ptr<LiveConnection> LiveConnection::create(QoviScope &scope)
{
    return std::make_unique<ScopedConnection>(scope);
}
