#pragma once

#include "core/qovi_settings.h"
#include "data/node.h"
#include "features/profile/profile_state_model.h"
#include "features/servers/servers_controller.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class QoviScope;

// Shared by the commands that import a SOURCE (token, link, share links or @FILE) and pick a
// node and a transport from it. Nothing is stored.
namespace CliSource {

void writeOut(const QByteArray &bytes);
void writeErr(const QString &text);

// The text of SOURCE: itself, or the contents of FILE for "@FILE". None after printing why.
std::optional<QString> read(const QString &source);

// Imports the text into the scope's profile without storing it. Returns the exit status to end
// with after printing the profile's error, or 0.
QCoro::Task<int> import(QoviScope &scope, QString text);

struct ImportedNodes {
    int status = 0; // the exit status to end with after printing why, or 0
    ProfileState profile;
    QList<QoviNode> nodes;
};

// SOURCE read and imported, then the nodes the server list would load for the profile: the
// external nodes, the service's subscription, or none for an empty or demo link.
QCoro::Task<ImportedNodes> importNodes(QoviScope &scope, QString source);

// The server state a user gets by choosing node `nodeId` (when given) and transport `label`
// for the selected node (when given) on `nodes` (the built-in list when empty).
ServersState selection(const QList<QoviNode> &nodes, const std::optional<QString> &nodeId,
                       const std::optional<QString> &label);

// Takes "--name VALUE" out of the arguments. False when the name is there without a value.
bool takeOption(QStringList &arguments, const QString &name, std::optional<QString> &value);

// The settings the window client stored, read only; the defaults when nothing readable is stored.
QoviSettings storedSettings();

// The programs whose traffic goes past the tunnel: every "--exclude PATH" taken out of the
// arguments, resolved as the core sees running programs, or the stored list when there is none.
// False when "--exclude" has no value or names no file (said on stderr).
bool takeExcludedApps(QStringList &arguments, QStringList &paths);

} // namespace CliSource
