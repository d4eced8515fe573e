#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// Where two JSON values differ, one line per place ("/tls/server_name: expected "a", actual
// "b""), key order included; empty when they are equal. For failure messages of structural
// comparisons.
QString jsonDifference(const nlohmann::ordered_json &expected, const nlohmann::ordered_json &actual);
