#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The core's configuration without any fetching: the outbound list checked and pointed at the
// chosen node, the fixed frame around it, and the file it is written to.
namespace CoreConfig {

using Json = nlohmann::ordered_json;

// The subscription link asking the service for the core's own format.
QString withFmt(const QString &link);
// The outbound route.final names: the first group, else the first proxy, else the first outbound.
QString finalTag(const Json &outbounds);
// The "dns" object of TUN mode: the local server for the servers' own names, and a remote
// one reached through `finalTag` for everything else.
Json tunnelDns(const QString &finalTag, const Json &outbounds);
// Drops dns and block outbounds and their tags from the groups.
Json normalize(Json document);
// An external profile's outbounds; fails unless the text is a JSON array of objects.
Json externalOutbounds(const QString &text);
// Points the groups at the chosen node and transport.
void applySelection(Json &outbounds, const QStringList &nodeTags, const std::optional<QString> &selectedTag);
// The whole document around the outbound list.
Json frame(Json outbounds, const QString &finalTag, bool tun, const QStringList &excludedApps = {});
// Writes `document` whole as config.json in `runDir`, for the user alone; its absolute path.
QString write(const Json &document, const QString &runDir);

} // namespace CoreConfig
