#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

// Nesting deeper than any document of ours needs. Reading and freeing work without recursion,
// but copying and writing a document recurse, so a hostile one is refused before that.
inline constexpr int kMaxJsonNesting = 128;

struct JsonTooDeep : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses like nlohmann::ordered_json::parse (and throws like it on text that is not JSON), then
// refuses a document nested deeper than kMaxJsonNesting with JsonTooDeep.
nlohmann::ordered_json parseBoundedJson(const std::string &text);
