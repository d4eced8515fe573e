/*
 * Turns yaml-cpp nodes into typed values and into plain text. readScalar decides the kind of a
 * node, nodeText prints that kind and walks into lists and maps, and child and childText look up
 * map members by comparing printed keys. The printing shares a per-thread budget that nodeText
 * lowers by one for each node, so setTextBudget has to run on the thread before a document is
 * read; readScalar alone costs nothing.
 */
#include "data/external/yaml_scalar.h"

#include "core/whole_number.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <optional>

namespace YamlScalar {

namespace {

// ASCII digits only; QChar::isDigit would also take digits of other scripts.
bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

std::optional<double> coreFloat(QStringView s)
{
    QStringView body = s;
    bool negative = false;
    if (!body.isEmpty() && (body[0] == QLatin1Char('+') || body[0] == QLatin1Char('-'))) {
        negative = body[0] == QLatin1Char('-');
        body = body.mid(1);
    }
    if (body == QLatin1String(".inf") || body == QLatin1String(".Inf") || body == QLatin1String(".INF"))
        return negative ? -INFINITY : INFINITY;
    // Compared with the sign still on, so "+.nan" is no number.
    if (s == QLatin1String(".nan") || s == QLatin1String(".NaN") || s == QLatin1String(".NAN"))
        return NAN;
    // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
    qsizetype i = 0;
    qsizetype digits = 0;
    while (i < body.size() && isDigit(body[i].unicode()))
        ++i, ++digits;
    if (i < body.size() && body[i] == QLatin1Char('.')) {
        ++i;
        while (i < body.size() && isDigit(body[i].unicode()))
            ++i, ++digits;
    }
    // Digits on both sides of the point count together: "1." and ".5" pass, "." alone does not.
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == QLatin1Char('e') || body[i] == QLatin1Char('E'))) {
        ++i;
        if (i < body.size() && (body[i] == QLatin1Char('+') || body[i] == QLatin1Char('-')))
            ++i;
        const qsizetype expStart = i;
        while (i < body.size() && isDigit(body[i].unicode()))
            ++i;
        if (i == expStart)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    bool ok = false;
    const double v = s.toString().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

} // namespace

Scalar readScalar(const YAML::Node &node)
{
    Scalar out;
    if (!node.IsDefined() || node.IsNull())
        return out;
    if (node.IsSequence()) {
        out.kind = Kind::Sequence;
        return out;
    }
    if (node.IsMap()) {
        out.kind = Kind::Map;
        return out;
    }
    out.text = QString::fromStdString(node.Scalar());
    out.kind = Kind::Text;
    // yaml-cpp gives a plain scalar the tag "?", so a quoted "443" leaves here as text.
    if (node.Tag() != "?") // quoted, or tagged explicitly
        return out;
    const QString &s = out.text;
    if (s.isEmpty() || s == QLatin1String("~") || s == QLatin1String("null") || s == QLatin1String("Null") ||
        s == QLatin1String("NULL")) {
        out.kind = Kind::Null;
        return out;
    }
    if (s == QLatin1String("true") || s == QLatin1String("True") || s == QLatin1String("TRUE")) {
        out.kind = Kind::Bool;
        out.boolean = true;
        return out;
    }
    if (s == QLatin1String("false") || s == QLatin1String("False") || s == QLatin1String("FALSE")) {
        out.kind = Kind::Bool;
        return out;
    }
    const QStringView v(s);
    // Whole numbers are tried before coreFloat, which would also take "42" and have it printed as
    // "42.0". "0x1F" is read as "1F" in base 16, giving 31.
    std::optional<qint64> whole = wholeNumber(v, 10, true);
    if (!whole && v.startsWith(QLatin1String("0x")))
        whole = wholeNumber(v.mid(2), 16);
    if (!whole && v.startsWith(QLatin1String("0o")))
        whole = wholeNumber(v.mid(2), 8);
    if (whole) {
        out.kind = Kind::Int;
        out.integer = *whole;
        return out;
    }
    if (auto real = coreFloat(v)) {
        out.kind = Kind::Float;
        out.real = *real;
    }
    return out;
}

namespace {

QString floatText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // The ".0" keeps 3.0 from printing like the integer 3. Below 1e15 the cast to qint64 is exact;
    // larger values take the shortest form, such as "1e+20".
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d)) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Starts at zero, so nodeText throws on a thread where no budget was set.
thread_local qint64 t_yamlBudget = 0;

} // namespace

void setTextBudget(qint64 nodes)
{
    t_yamlBudget = nodes;
}

QString nodeText(const YAML::Node &node)
{
    // Containers, items, keys and values cost one each: {port: 443} takes three.
    if (--t_yamlBudget < 0)
        throw BudgetSpent("document expands too far");
    const Scalar s = readScalar(node);
    switch (s.kind) {
    case Kind::Null:
        return QString();
    case Kind::Bool:
        return s.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int:
        return QString::number(s.integer);
    case Kind::Float:
        return floatText(s.real);
    case Kind::Text:
        return s.text;
    case Kind::Sequence: {
        QStringList items;
        for (const YAML::Node &item : node)
            items.append(nodeText(item));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::Map: {
        QStringList items;
        for (const auto &entry : node)
            items.append(nodeText(entry.first) + QStringLiteral(": ") + nodeText(entry.second));
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return QString();
}

YAML::Node child(const YAML::Node &map, const char *key)
{
    if (!map.IsMap())
        return YAML::Node();
    // The first match wins when a key is repeated. Keys are compared as printed, so a plain 443
    // matches "443", and each key looked at costs budget.
    for (const auto &entry : map)
        if (nodeText(entry.first) == QLatin1String(key))
            return entry.second;
    return YAML::Node();
}

QString childText(const YAML::Node &map, const char *key)
{
    const YAML::Node v = child(map, key);
    return readScalar(v).kind == Kind::Null ? QString() : nodeText(v);
}

} // namespace YamlScalar
