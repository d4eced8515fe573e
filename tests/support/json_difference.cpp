/*
 * Walks two JSON values side by side and collects a line of text for each place where they part.
 * compare() goes down through objects and through arrays of equal length, passing the path along
 * and appending to one shared list, which jsonDifference() joins at the end.
 */
#include "support/json_difference.h"

#include <QStringList>

namespace {

using Json = nlohmann::ordered_json;

QString shown(const Json &value)
{
    return QString::fromStdString(value.dump());
}

QString keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return QLatin1Char('[') + keys.join(QLatin1Char(',')) + QLatin1Char(']');
}

// An ordered_json object is equal to another only with its members in the same order, so
// {"a":1,"b":2} against {"b":2,"a":1} gets past the first check.
void compare(const Json &expected, const Json &actual, const QString &path, QStringList &lines)
{
    if (expected == actual)
        return;
    const QString at = path.isEmpty() ? QStringLiteral("/") : path;
    if (expected.is_object() && actual.is_object()) {
        // If the count has not grown after both loops, no member is missing, extra or different,
        // and order alone is left. In the example above that gives "/: keys expected in the order
        // [a,b], actual [b,a]".
        const qsizetype before = lines.size();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString key = path + QLatin1Char('/') + QString::fromStdString(it.key());
            const auto found = actual.find(it.key());
            if (found == actual.end())
                lines.append(QStringLiteral("%1: missing, expected %2").arg(key, shown(it.value())));
            else
                compare(it.value(), *found, key, lines);
        }
        for (auto it = actual.begin(); it != actual.end(); ++it)
            if (!expected.contains(it.key()))
                lines.append(QStringLiteral("%1: not expected, actual %2")
                                 .arg(path + QLatin1Char('/') + QString::fromStdString(it.key()), shown(it.value())));
        // The same members in another order.
        if (lines.size() == before)
            lines.append(QStringLiteral("%1: keys expected in the order %2, actual %3")
                             .arg(at, keysOf(expected), keysOf(actual)));
        return;
    }
    // Arrays of different lengths fall through to the last line and are shown whole, since one
    // inserted element would make every later index differ.
    if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
        for (size_t i = 0; i < expected.size(); ++i)
            compare(expected[i], actual[i], path + QLatin1Char('/') + QString::number(i), lines);
        return;
    }
    lines.append(QStringLiteral("%1: expected %2, actual %3").arg(at, shown(expected), shown(actual)));
}

} // namespace

QString jsonDifference(const Json &expected, const Json &actual)
{
    QStringList lines;
    compare(expected, actual, QString(), lines);
    return lines.join(QLatin1Char('\n'));
}
