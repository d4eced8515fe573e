#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// A string is itself; anything else is its compact JSON (5, true, null, {...}).
template <typename JsonValue> QString stringOrJsonText(const JsonValue &value)
{
    if (value.is_string())
        return QString::fromStdString(value.template get<std::string>());
    return QString::fromStdString(value.dump());
}

// As stringOrJsonText, but a missing or null member gives empty text.
template <typename JsonValue> QString memberStringOrJsonText(const JsonValue &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    return stringOrJsonText(*it);
}
