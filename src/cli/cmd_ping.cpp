// qovi-cli ping SOURCE: one ping round over the nodes of an import, one line per node.
#include "cli/cli_source.h"
#include "core/qovi_scope.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"

#include <QCoro/QCoroSignal>

namespace {

QByteArray pingLine(const QoviNode &node)
{
    const QString ping = node.pingMs >= 999 ? QStringLiteral("unreachable") : QStringLiteral("%1 ms").arg(node.pingMs);
    const QStringList fields = {node.id, node.name, node.host, ping};
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

} // namespace

QCoro::Task<int> runPing(QoviScope &scope, QStringList arguments)
{
    using namespace CliSource;
    if (arguments.size() != 1 || arguments.first().startsWith(QLatin1String("--"))) {
        writeErr(QStringLiteral("usage: qovi-cli ping SOURCE"));
        co_return 2;
    }
    const std::optional<QString> text = read(arguments.first());
    if (!text)
        co_return 1;
    // Made before the import, so the import's new link starts the load and its ping round.
    ServersController &servers = scope.read<ServersController>();
    if (const int rc = co_await import(scope, *text))
        co_return rc;
    QPointer<ServersController> guard(&servers);
    while (guard && (servers.current().loading || servers.current().pinging))
        co_await qCoro(&servers.state(), &HolderSignals::changed);
    if (!guard)
        co_return 1;
    const ProfileState profile = profileProvider(scope).value();
    if (!servers.loaded()) {
        const bool builtIn = !profile.external && (profile.subUrl.isEmpty() || profile.subUrl.contains(QLatin1String("demo")));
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
