// qovi-cli ping SOURCE [--through-core]: one ping round over the nodes of an import, one line per
// node; with --through-core the delays come from the running core's control API.
#include "cli/cli_source.h"
#include "core/bounded_wait.h"
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/tunnel_http.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"

#include <QCoro/QCoroSignal>

namespace {

// Builds one output row: id, name, host and ping text, parted by tabs and ended by a newline.
QByteArray pingLine(const QoviNode &node)
{
    // The top of the scale is tested first: 999 and above read as unreachable, 0 as not measured,
    // and 998 still prints "998 ms".
    const QString ping = node.pingMs >= 999 ? QStringLiteral("unreachable")
                         : node.pingMs == 0 ? QStringLiteral("not measured")
                                            : QStringLiteral("%1 ms").arg(node.pingMs);
    const QStringList fields = {node.id, node.name, node.host, ping};
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

// Whether a core answers on the control API.
QCoro::Task<bool> coreRunning()
{
    const HttpReply r = co_await TunnelHttp::get(ControlApi::request("/connections", std::chrono::milliseconds(2000)));
    co_return r.ok();
}

} // namespace

QCoro::Task<int> runPing(QoviScope &scope, QStringList arguments)
{
    using namespace CliSource;
    const bool throughCore = arguments.removeAll(QStringLiteral("--through-core")) > 0;
    if (arguments.size() != 1 || arguments.first().startsWith(QLatin1String("--"))) {
        writeErr(QStringLiteral("usage: qovi-cli ping SOURCE [--through-core]"));
        co_return 2;
    }
    const std::optional<QString> text = read(arguments.first());
    if (!text)
        co_return 1;
    if (throughCore && !co_await coreRunning()) {
        writeErr(QStringLiteral("qovi-cli: no core is running (nothing answers on 127.0.0.1:%1); connect first")
                     .arg(kControlPort));
        co_return 1;
    }
    // Made before the import, so the import's new link starts the load and its ping round.
    ServersController &servers = scope.read<ServersController>();
    servers.setThroughCore(throughCore);
    if (const int rc = co_await import(scope, *text))
        co_return rc;
    QPointer<ServersController> guard(&servers);
    while (guard && (servers.current().loading || servers.current().pinging))
        co_await nextEmission(&servers.state(), &HolderSignals::changed);
    if (!guard)
        co_return 1;
    const ProfileState profile = profileProvider(scope).value();
    if (!servers.loaded()) {
        const bool builtIn = !profile.external && (profile.subUrl.isEmpty() || scope.read<Endpoints>().isDemo(profile.subUrl));
        if (!builtIn) {
            writeErr(ProfileController::failedDownloadText());
            co_return 1;
        }
        co_await servers.refreshPings();
    }
    for (const QoviNode &node : servers.current().nodes)
        writeOut(pingLine(node));
    co_return 0;
}
