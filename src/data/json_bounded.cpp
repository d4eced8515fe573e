/*
 * Parses JSON text, then walks the tree with its own stack to check the nesting without recursion.
 */
#include "data/json_bounded.h"

#include <utility>
#include <vector>

nlohmann::ordered_json parseBoundedJson(const std::string &text)
{
    using Json = nlohmann::ordered_json;
    Json doc = Json::parse(text);
    std::vector<std::pair<const Json *, int>> pending{{&doc, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        // The root has depth 0: a value inside 128 arrays passes, inside 129 it throws.
        if (depth > kMaxJsonNesting)
            throw JsonTooDeep("document nested too deeply");
        if (value->is_structured())
            for (const Json &child : *value)
                pending.emplace_back(&child, depth + 1);
    }
    return doc;
}
