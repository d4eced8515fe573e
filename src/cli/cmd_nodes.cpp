// qovi-cli nodes SOURCE [--json]: the nodes the server list would load for an import.
#include "cli/cli_source.h"
#include "core/qovi_scope.h"
#include "features/profile/profile_controller.h"

#include <QStringList>

#include <QCoro/QCoroTask>

using namespace CliSource;

namespace {

// The ordered type keeps keys in the order of insertion, so the statements below fix the layout of
// the output.
nlohmann::ordered_json nodeJson(const QoviNode &node)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = node.id.toStdString();
    o["name"] = node.name.toStdString();
    o["country"] = node.country.toStdString();
    o["countryCode"] = node.countryCode.toStdString();
    o["host"] = node.host.toStdString();
    nlohmann::ordered_json protocols = nlohmann::ordered_json::array();
    nlohmann::ordered_json tags = nlohmann::ordered_json::object();
    for (const QString &label : node.protocols) {
        protocols.push_back(label.toStdString());
        // A label without a tag gets an empty string, so each protocol listed has an entry here.
        tags[label.toStdString()] = node.protoTags.value(label).toStdString();
    }
    o["protocols"] = protocols;
    o["protoTags"] = tags;
    return o;
}

// Five fields separated by tabs, the last one holding "label=tag" pairs separated by spaces. A
// node without protocols still has its fifth field, left empty.
QByteArray nodeLine(const QoviNode &node)
{
    QStringList protocols;
    for (const QString &label : node.protocols)
        protocols.append(label + QLatin1Char('=') + node.protoTags.value(label));
    const QStringList fields = {node.id, node.name, node.countryCode, node.host, protocols.join(QLatin1Char(' '))};
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

} // namespace

QCoro::Task<int> runNodes(QoviScope &scope, QStringList arguments)
{
    // Removes the flag wherever it stands, and repeated ones too, so the count below concerns
    // SOURCE alone. Any other option beside SOURCE makes two arguments and gives the usage text.
    const bool json = arguments.removeAll(QStringLiteral("--json")) > 0;
    if (arguments.size() != 1) {
        writeErr(QStringLiteral("usage: qovi-cli nodes SOURCE [--json]"));
        co_return 2;
    }
    const ImportedNodes imported = co_await importNodes(scope, arguments.first());
    // importNodes has already printed the reason, so only the status is passed on.
    if (imported.status)
        co_return imported.status;
    const QList<QoviNode> &nodes = imported.nodes;

    // With no nodes the JSON form still prints an empty array, a valid document, while the text
    // form prints nothing. Both end with status 0.
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QoviNode &node : nodes)
            list.push_back(nodeJson(node));
        writeOut(QByteArray::fromStdString(list.dump(2)) + '\n');
    } else {
        for (const QoviNode &node : nodes)
            writeOut(nodeLine(node));
    }
    co_return 0;
}
