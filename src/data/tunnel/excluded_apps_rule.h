#pragma once

#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The route rule that sends the listed applications' connections to the direct outbound,
// matched by the core on the full path of the program that opened each connection. None for an
// empty list. Paths the platform counts as one appear once, in the order given.
std::optional<nlohmann::ordered_json> excludedAppsRule(const QStringList &paths);
