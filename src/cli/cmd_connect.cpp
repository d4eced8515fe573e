// qovi-cli connect SOURCE [--node ID] [--proto LABEL] [--tun] [--no-routing] [--kill-switch on|off]
// [--exclude PATH]...: connects with the client's own controllers and prints one status line a
// second until SIGINT or SIGTERM. The Kill Switch and the programs that go past the tunnel follow
// the stored settings unless the options override them.
#include "cli/cli_source.h"
#include "core/bounded_wait.h"
#include "core/paths.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "platform/program_runner.h"
#include "platform/single_instance.h"

#include <QTimer>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <memory>
#include <chrono>
#include <csignal>

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void onStopSignal(int) { g_stopRequested = 1; }

QString usage()
{
    return QStringLiteral(
        "usage: qovi-cli connect SOURCE [--node ID] [--proto LABEL] [--tun] [--no-routing] [--kill-switch on|off] "
        "[--exclude PATH]...");
}

QString statusName(VpnStatus s, bool blocked)
{
    if (blocked && s == VpnStatus::disconnected)
        return QStringLiteral("blocked");
    switch (s) {
    case VpnStatus::disconnected: return QStringLiteral("disconnected");
    case VpnStatus::connecting: return QStringLiteral("connecting");
    case VpnStatus::connected: return QStringLiteral("connected");
    case VpnStatus::disconnecting: return QStringLiteral("disconnecting");
    }
    return {};
}

QByteArray statusLine(const ConnectState &s, bool blocked = false)
{
    const qint64 t = s.elapsed.count();
    const QString elapsed = QStringLiteral("%1:%2:%3")
                                .arg(t / 3600, 2, 10, QLatin1Char('0'))
                                .arg(t / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(t % 60, 2, 10, QLatin1Char('0'));
    const QStringList fields = {statusName(s.status, blocked), elapsed, s.exitIp.value_or(QStringLiteral("-")),
                                QStringLiteral("down %1 Mbit/s").arg(s.downMbps, 0, 'f', 2),
                                QStringLiteral("up %1 Mbit/s").arg(s.upMbps, 0, 'f', 2)};
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

} // namespace

QCoro::Task<int> runConnect(QoviScope &scope, QStringList arguments)
{
    using namespace CliSource;
    std::optional<QString> nodeId, label, killSwitch;
    QStringList excludedApps;
    const bool tun = arguments.removeAll(QStringLiteral("--tun")) > 0;
    const bool noRouting = arguments.removeAll(QStringLiteral("--no-routing")) > 0;
    if (!takeOption(arguments, QStringLiteral("--node"), nodeId) || !takeOption(arguments, QStringLiteral("--proto"), label) ||
        !takeOption(arguments, QStringLiteral("--kill-switch"), killSwitch) ||
        (killSwitch && *killSwitch != QLatin1String("on") && *killSwitch != QLatin1String("off")) ||
        !takeExcludedApps(arguments, excludedApps) ||
        arguments.size() != 1 || arguments.first().startsWith(QLatin1String("--"))) {
        writeErr(usage());
        co_return 2;
    }
    // The window client owns the system proxy and the core's ports while it runs. Held for the
    // whole connection, so a window started meanwhile hands over instead of clearing this proxy.
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = std::make_unique<SingleInstance>(QoviPaths::root());
    } catch (const std::exception &) {
        // No data folder to lock in: no window client can be running from it either.
    }
    if (instance && !instance->tryLock()) {
        writeErr(QString::fromUtf8("QOVI уже запущен."));
        co_return 3;
    }
    if (instance && !instance->lockProblem().isEmpty())
        writeErr(instance->lockProblem());
    // A Kill Switch firewall a killed client left goes first, before a download
    // of the source meets it; said as the window says it.
    std::shared_ptr<ProgramRunner> runner = scope.shared<ProgramRunner>();
    const std::optional<QString> leftover = co_await SingboxService::clearStaleFirewall(std::move(runner));
    if (leftover)
        writeErr(*leftover);
    const std::optional<QString> text = read(arguments.first());
    if (!text)
        co_return 1;

    g_stopRequested = 0;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    SettingsController &settings = scope.read<SettingsController>();
    settings.setTun(tun);
    settings.setRouting(!noRouting);
    settings.setKill(killSwitch ? *killSwitch == QLatin1String("on") : storedSettings().killSwitch);
    settings.update(settings.current().copyWith({.excludedApps = excludedApps}));
    ServersController &servers = scope.read<ServersController>();
    if (const int rc = co_await import(scope, *text))
        co_return rc;
    QPointer<ServersController> serversGuard(&servers);
    while (serversGuard && servers.current().loading)
        co_await nextEmission(&servers.state(), &HolderSignals::changed);
    if (!serversGuard)
        co_return 1;
    if (nodeId)
        servers.select(*nodeId);
    if (label)
        servers.chooseProto(servers.current().selected().id, *label);

    ConnectController &connect = scope.read<ConnectController>();
    QPointer<ConnectController> guard(&connect);
    QTimer printer;
    printer.setInterval(1000);
    QObject::connect(&printer, &QTimer::timeout, &connect,
                     [&connect] { writeOut(statusLine(connect.current(), connect.blocking())); });
    printer.start();

    // The connect runs on its own; the loop below watches for its end and for a signal.
    connect.toggle();
    bool announced = false;
    bool toldBlocked = false;
    while (guard && !g_stopRequested) {
        const ConnectState &s = connect.current();
        // Given up with the Kill Switch holding the traffic: it stays held, and said so each
        // second, until the user ends it.
        if (s.status == VpnStatus::disconnected && s.error && connect.blocking() && !toldBlocked) {
            toldBlocked = true;
            writeErr(*s.error);
        }
        if (s.status == VpnStatus::disconnected && s.error && !connect.blocking()) {
            printer.stop();
            writeErr(*s.error);
            co_await connect.shutdown();
            co_return 1;
        }
        if (s.status == VpnStatus::connected && !announced) {
            announced = true;
            writeOut(statusLine(s));
            if (s.notice)
                writeErr(*s.notice);
        }
        co_await pauseFor(std::chrono::milliseconds(50));
    }
    printer.stop();
    if (!guard)
        co_return 1;
    // A clean end: the system proxy is restored and the core is stopped.
    const VpnStatus status = connect.current().status;
    if (status == VpnStatus::connected)
        co_await connect.toggle();
    else
        co_await connect.shutdown();
    writeOut(statusLine(connect.current()));
    co_return 0;
}
