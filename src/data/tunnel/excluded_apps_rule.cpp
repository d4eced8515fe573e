/*
 * Turns a list of program paths into one route rule for the core, leaving out empty and repeated
 * paths.
 */
#include "data/tunnel/excluded_apps_rule.h"

#include "platform/app_paths.h"

std::optional<nlohmann::ordered_json> excludedAppsRule(const QStringList &paths)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    QStringList seen;
    for (const QString &path : paths) {
        if (path.isEmpty() || AppPaths::indexIn(seen, path) >= 0)
            continue;
        seen << path;
        list.push_back(path.toStdString());
    }
    // Also reached when the paths were all empty; routeRules then adds no rule.
    if (list.empty())
        return std::nullopt;
    nlohmann::ordered_json rule = nlohmann::ordered_json::object();
    rule["process_path"] = std::move(list);
    rule["outbound"] = "direct";
    return rule;
}
