// qovi-cli nodes SOURCE [--json]: the nodes the server list would load for an import.
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/http_get.h"
#include "data/sub_config.h"
#include "features/profile/profile_controller.h"

#include <QFile>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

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
        tags[label.toStdString()] = node.protoTags.value(label).toStdString();
    }
    o["protocols"] = protocols;
    o["protoTags"] = tags;
    return o;
}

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
    const bool json = arguments.removeAll(QStringLiteral("--json")) > 0;
    if (arguments.size() != 1) {
        writeErr(QStringLiteral("usage: qovi-cli nodes SOURCE [--json]"));
        co_return 2;
    }
    QString source = arguments.first();
    if (source.startsWith(QLatin1Char('@'))) {
        QFile file(source.mid(1));
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBodyBytes) {
            writeErr(QStringLiteral("qovi-cli: cannot read '%1'").arg(source.mid(1)));
            co_return 1;
        }
        source = QString::fromUtf8(file.readAll());
    }

    ProfileController &profile = scope.read<ProfileController>();
    co_await profile.importToken(source, false);
    const ProfileState state = profile.current();
    for (const DroppedOutbound &dropped : state.extDropped)
        writeErr(OutboundCheck::droppedLine(dropped));
    if (state.error) {
        writeErr(*state.error);
        co_return state.error == ProfileController::unrecognisedText() ? 2 : 1;
    }

    QList<QoviNode> nodes;
    if (state.external) {
        nodes = state.extNodes;
    } else if (!state.subUrl.isEmpty() && !scope.read<Endpoints>().isDemo(state.subUrl)) {
        try {
            nodes = co_await SubConfig::fetchNodes(state.subUrl);
        } catch (const std::exception &) {
            writeErr(ProfileController::failedDownloadText());
            co_return 1;
        }
    }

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
