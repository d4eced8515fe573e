#include "features/connect/connect_controller.h"

#include "core/qovi_scope.h"
#include "data/tunnel/tunnel_engine.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Waits the whole time: a default (coarse) timer may end up to 5 % early.
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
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
    if (c.error)
        s.error = c.error;
    if (c.clearIp)
        s.exitIp.reset();
    if (c.clearError)
        s.error.reset();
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
}

ConnectController::~ConnectController() = default;

QString ConnectController::noSubscriptionText() { return QString::fromUtf8("Нет подписки — импортируйте её в профиле."); }

QString ConnectController::genericFailureText() { return QString::fromUtf8("Ошибка подключения"); }

QCoro::Task<> ConnectController::connect()
{
    if (current().status == VpnStatus::disconnected)
        co_await _connect();
}

QCoro::Task<> ConnectController::toggle()
{
    switch (current().status) {
    case VpnStatus::disconnected:
        co_await _connect();
        break;
    case VpnStatus::connected:
        co_await _disconnect();
        break;
    case VpnStatus::connecting:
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
        publish(current().copyWith({.status = VpnStatus::disconnected, .error = noSubscriptionText()}));
        co_return;
    }
    const quint64 attempt = ++m_attempt;
    auto overtaken = [&self, &scope, attempt] { return !self || !scope || self->m_attempt != attempt; };
    publish(current().copyWith({.status = VpnStatus::connecting, .clearError = true, .clearIp = true}));

    std::optional<QString> failure;
    try {
        const QoviSettings settings = settingsProvider(*scope).value();
        const ServersState servers = serversProvider(*scope).value();
        const std::optional<QString> selectedTag = servers.selectedTag();
        const QStringList nodeTags = selectedTag ? QStringList() : servers.selectedNodeTags();
        const std::optional<QString> external =
            profile->external ? std::optional<QString>(profile->extOutboundsJson()) : std::nullopt;
        TunnelEngine &engine = tunnelEngineProvider(*scope);
        QObject::connect(&engine, &TunnelEngine::coreExited, this, &ConnectController::_onCoreExited, Qt::UniqueConnection);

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
    } catch (...) {
        failure = genericFailureText();
    }
    if (overtaken())
        co_return;
    // No core and no system proxy are left behind by a failed connect.
    co_await tunnelEngineProvider(*scope).stop();
    if (overtaken())
        co_return;
    publish(current().copyWith({.status = VpnStatus::disconnected, .error = failure}));
}

QCoro::Task<> ConnectController::_disconnect()
{
    if (!m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    ++m_attempt;
    publish(current().copyWith({.status = VpnStatus::disconnecting}));
    _stopTicking();
    co_await tunnelEngineProvider(*m_scope).stop();
    if (!self)
        co_return;
    // A light haptic pulse would go here.
    publish(ConnectState{});
}

QCoro::Task<> ConnectController::reconnect()
{
    const VpnStatus status = current().status;
    if ((status != VpnStatus::connected && status != VpnStatus::connecting) || !m_scope)
        co_return;
    QPointer<ConnectController> self(this);
    const quint64 attempt = ++m_attempt;
    publish(current().copyWith({.status = VpnStatus::connecting, .clearIp = true}));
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
    publish(current().copyWith({.checking = true}));
    const std::optional<QString> ip = co_await tunnelEngineProvider(*m_scope).exitIp();
    if (!self)
        co_return;
    publish(current().copyWith({.exitIp = ip ? ip : current().exitIp, .checking = false}));
}

QCoro::Task<> ConnectController::shutdown()
{
    ++m_attempt;
    _stopTicking();
    if (!m_scope)
        co_return;
    try {
        co_await tunnelEngineProvider(*m_scope).stop();
    } catch (...) {
    }
}

void ConnectController::dispose()
{
    ++m_attempt;
    _stopTicking();
    if (m_scope && m_scope->created<TunnelEngine>())
        tunnelEngineProvider(*m_scope).stop();
}

void ConnectController::_startTicking()
{
    _stopTicking();
    m_ticker->start();
}

void ConnectController::_stopTicking() { m_ticker->stop(); }

double ConnectController::_rate(qint64 bytes, double seconds)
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
                down = _rate(totals->down - *m_lastDown, seconds);
                up = _rate(totals->up - m_lastUp.value_or(0), seconds);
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
    // The engine has already stopped itself (proxy undone); the log stays for the user.
    const VpnStatus status = current().status;
    if (status != VpnStatus::connected && status != VpnStatus::connecting)
        return;
    ++m_attempt;
    _stopTicking();
    publish(ConnectState{}.copyWith({.error = TunnelException::coreExited().message()}));
}

StateHolder<ConnectState> &connectControllerProvider(QoviScope &scope) { return scope.read<ConnectController>().state(); }
