#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// A JSON value as text: a string is itself, anything else its compact JSON.
template <typename JsonValue> QString jsonAsText(const JsonValue &value)
{
    if (value.is_string())
        return QString::fromStdString(value.template get<std::string>());
    return QString::fromStdString(value.dump());
}

// A member of an object as text: a missing or null member gives empty text.
template <typename JsonValue> QString jsonMemberText(const JsonValue &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    return jsonAsText(*it);
}
