#include "cli/cli_source.h"

#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/http_get.h"
#include "data/sub_config.h"
#include "features/profile/profile_controller.h"
#include "platform/app_paths.h"

#include <QFile>

#include <cstdio>

namespace CliSource {

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

std::optional<QString> read(const QString &source)
{
    if (!source.startsWith(QLatin1Char('@')))
        return source;
    QFile file(source.mid(1));
    // The size is checked before reading, so an oversized file is refused without being loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBodyBytes) {
        writeErr(QStringLiteral("qovi-cli: cannot read '%1'").arg(source.mid(1)));
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

QCoro::Task<int> import(QoviScope &scope, QString text)
{
    ProfileController &profile = scope.read<ProfileController>();
    co_await profile.importToken(text, false);
    const ProfileState state = profile.current();
    for (const DroppedOutbound &dropped : state.extDropped)
        writeErr(OutboundCheck::droppedLine(dropped));
    if (state.error) {
        writeErr(*state.error);
        co_return state.errorKind == ProfileFault::unrecognised ? 2 : 1;
    }
    co_return 0;
}

QCoro::Task<ImportedNodes> importNodes(QoviScope &scope, QString source)
{
    ImportedNodes result;
    const std::optional<QString> text = read(source);
    if (!text) {
        result.status = 1;
        co_return result;
    }
    result.status = co_await import(scope, *text);
    if (result.status)
        co_return result;
    result.profile = profileProvider(scope).value();
    const ProfileState &profile = result.profile;
    if (profile.external) {
        result.nodes = profile.extNodes;
    } else if (!profile.subUrl.isEmpty() && !scope.read<Endpoints>().isDemo(profile.subUrl)) {
        try {
            result.nodes = co_await SubConfig::fetchNodes(profile.subUrl);
            // A subscription without a node is no success either.
            if (result.nodes.isEmpty()) {
                writeErr(ProfileController::unrecognisedText());
                result.status = 2;
            }
        } catch (const HttpError &e) {
            writeErr(e.failure == HttpReply::Failure::tooLarge ? ProfileController::tooLargeText()
                                                               : ProfileController::failedDownloadText());
            result.status = 1;
        } catch (const std::exception &) {
            writeErr(ProfileController::failedDownloadText());
            result.status = 1;
        }
    }
    co_return result;
}

ServersState selection(const QList<QoviNode> &nodes, const std::optional<QString> &nodeId,
                       const std::optional<QString> &label)
{
    ServersState s = ServersState::initial();
    if (!nodes.isEmpty())
        s = s.copyWith({.nodes = nodes, .selectedId = nodes.first().id});
    if (nodeId)
        s = s.copyWith({.selectedId = *nodeId});
    // The transport is stored under the selected node's id, so this step must follow the node
    // choice above.
    if (label) {
        QMap<QString, QString> choice = s.protoChoice;
        choice.insert(s.selected().id, *label);
        s = s.copyWith({.protoChoice = choice});
    }
    return s;
}

bool takeOption(QStringList &arguments, const QString &name, std::optional<QString> &value)
{
    // Only the first occurrence is taken: "--node a x" sets the value to "a" and leaves "x". A
    // repeated option stays in the list, where the callers' argument count check rejects it.
    const qsizetype i = arguments.indexOf(name);
    if (i < 0)
        return true;
    if (i + 1 >= arguments.size())
        return false;
    value = arguments.at(i + 1);
    arguments.remove(i, 2);
    return true;
}

QoviSettings storedSettings()
{
    try {
        return QoviSettings::tryDecode(PreferenceStore::system()->readText(QStringLiteral("qovi_settings")))
            .value_or(QoviSettings{});
    } catch (const std::exception &) {
        return QoviSettings{};
    }
}

bool takeExcludedApps(QStringList &arguments, QStringList &paths)
{
    QStringList given;
    for (qsizetype i = arguments.indexOf(QStringLiteral("--exclude")); i >= 0;
         i = arguments.indexOf(QStringLiteral("--exclude"))) {
        if (i + 1 >= arguments.size())
            return false;
        const QString full = AppPaths::resolved(arguments.at(i + 1));
        if (full.isEmpty()) {
            writeErr(QStringLiteral("qovi-cli: no program at '%1'").arg(arguments.at(i + 1)));
            return false;
        }
        if (AppPaths::indexIn(given, full) < 0)
            given << full;
        arguments.remove(i, 2);
    }
    paths = given.isEmpty() ? storedSettings().excludedApps : given;
    return true;
}

} // namespace CliSource
