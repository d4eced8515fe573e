// qovi-cli config SOURCE [--node ID] [--proto LABEL] [--tun] [--exclude PATH]... [-o FILE]: the
// core's configuration a connect with that selection would write.
#include "cli/cli_source.h"
#include "core/preference_store.h"
#include "core/private_file.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"

#include <QFile>

namespace {

QString usage()
{
    return QStringLiteral("usage: qovi-cli config SOURCE [--node ID] [--proto LABEL] [--tun] [--exclude PATH]... [-o FILE]");
}

// Used for the warning only; an unknown id does not stop the command.
bool hasNode(const QList<QoviNode> &nodes, const QString &id)
{
    for (const QoviNode &n : nodes)
        if (n.id == id)
            return true;
    return false;
}

} // namespace

QCoro::Task<int> runConfig(QoviScope &scope, QStringList arguments)
{
    using namespace CliSource;
    std::optional<QString> nodeId, label, output;
    QStringList excludedApps;
    const bool tun = arguments.removeAll(QStringLiteral("--tun")) > 0;
    if (!takeOption(arguments, QStringLiteral("--node"), nodeId) || !takeOption(arguments, QStringLiteral("--proto"), label) ||
        !takeOption(arguments, QStringLiteral("-o"), output) || !takeExcludedApps(arguments, excludedApps) ||
        arguments.size() != 1 || arguments.first().startsWith(QLatin1String("--"))) {
        writeErr(usage());
        co_return 2;
    }
    const ImportedNodes imported = co_await importNodes(scope, arguments.first());
    if (imported.status)
        co_return imported.status;
    const ProfileState &profile = imported.profile;
    const QList<QoviNode> &nodes = imported.nodes;
    if (nodeId && !hasNode(nodes, *nodeId))
        writeErr(QStringLiteral("qovi-cli: no node '%1' in the list; the first node is used").arg(*nodeId));
    const ServersState servers = selection(nodes, nodeId, label);
    const std::optional<QString> selectedTag = servers.selectedTag();
    const QStringList nodeTags = selectedTag ? QStringList() : servers.selectedNodeTags();
    const std::optional<QString> external = profile.external ? std::optional<QString>(profile.extOutboundsJson()) : std::nullopt;

    QByteArray bytes;
    std::optional<QString> failure;
    try {
        const SingboxService::Json doc =
            co_await SingboxService::buildDocument(profile.subUrl, external, nodeTags, selectedTag, tun, excludedApps);
        bytes = QByteArray::fromStdString(doc.dump());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        writeErr(ConnectController::genericFailureText() + QStringLiteral(": ") + *failure);
        co_return 1;
    }
    if (output) {
        if (const std::optional<QString> why = writePrivateFile(*output, bytes)) {
            writeErr(StorageNotices::text(*why));
            co_return 1;
        }
        co_return 0;
    }
    writeOut(bytes + '\n');
    co_return 0;
}
