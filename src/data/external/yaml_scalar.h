#pragma once

#include <QString>

#include <yaml-cpp/yaml.h>

#include <stdexcept>

// YAML values typed as the core's YAML reader types them (the YAML 1.2 core schema), and their
// text as a loosely typed reader prints it.
namespace YamlScalar {

// A YAML scalar read with the types of the YAML 1.2 core schema; quoted scalars are text.
enum class Kind { Null, Bool, Int, Float, Text, Sequence, Map };

struct Scalar {
    Kind kind = Kind::Null;
    QString text;
    bool boolean = false;
    qint64 integer = 0;
    double real = 0.0;
};

Scalar readScalar(const YAML::Node &node);

// Aliases let a small document name the same large value many times; reading values as text
// expands them, so the nodes visited per document are bounded. Sets the bound for the documents
// read next on this thread.
void setTextBudget(qint64 nodes);

// Thrown once the budget is spent.
struct BudgetSpent : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The node as text: scalars as typed, lists and maps written out. Throws BudgetSpent.
QString nodeText(const YAML::Node &node);

// The member `key` of a map, or an undefined node.
YAML::Node child(const YAML::Node &map, const char *key);
// The member `key` as text; empty when absent or null.
QString childText(const YAML::Node &map, const char *key);

} // namespace YamlScalar
