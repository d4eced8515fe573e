/*
 * Holds the small conversions that the configuration readers share: Base64, port ranges, plugin
 * text, loosely typed JSON values and the wording of refusals. The functions keep no state and
 * work only on their arguments. Undecodable Base64 throws LinkError, whereas an unusable port is
 * passed on as written for a later check to refuse.
 */
#include "data/external/outbound_parts.h"

#include <QLocale>

#include <cmath>

namespace ExternalParts {

bool isJsSpace(QChar c)
{
    return c.isSpace() || c.unicode() == 0xFEFF;
}

QByteArray base64Bytes(QString text)
{
    // Both alphabets are brought to the standard one first, so that the checks below need to know
    // only that one.
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    // Standard alphabet, padding only at the end and at most two characters of it.
    qsizetype pad = 0;
    // The padding added above is counted too. Five characters are filled up with three "=", which
    // is more than two, so a length that no Base64 text can have is refused here.
    for (qsizetype i = text.size(); i > 0 && text[i - 1] == QLatin1Char('='); --i)
        ++pad;
    if (pad > 2)
        throw LinkError("неверный Base64");
    // An "=" before the final padding fails this test, as do spaces and line breaks. It runs
    // before toLatin1, which would replace characters outside Latin-1.
    for (qsizetype i = 0; i < text.size() - pad; ++i) {
        const char16_t c = text[i].unicode();
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok)
            throw LinkError("неверный Base64");
    }
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw LinkError("неверный Base64");
    return *result;
}

Json portRanges(const QString &text)
{
    Json ranges = Json::array();
    for (QString piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        piece = piece.trimmed().replace(QLatin1Char('-'), QLatin1Char(':'));
        ranges.push_back(str(piece.contains(QLatin1Char(':')) ? piece : piece + QLatin1Char(':') + piece));
    }
    return ranges;
}

void setPlugin(Json &o, const QString &pluginText)
{
    const qsizetype semicolon = pluginText.indexOf(QLatin1Char(';'));
    QString name = semicolon < 0 ? pluginText : pluginText.left(semicolon);
    // Both older names select the same plugin: "obfs;obfs=http" gives the plugin "obfs-local" with
    // the options "obfs=http".
    if (name == QLatin1String("simple-obfs") || name == QLatin1String("obfs"))
        name = QStringLiteral("obfs-local");
    // Without a name the outbound is left untouched, even when options follow the semicolon.
    if (name.isEmpty())
        return;
    o["plugin"] = str(name);
    if (semicolon >= 0 && semicolon + 1 < pluginText.size())
        o["plugin_opts"] = str(pluginText.mid(semicolon + 1));
}

QString scalarTextNullEmpty(const Json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_null())
        return QString();
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    if (v.is_number_unsigned())
        return QString::number(v.get<quint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Below 1e15 a double holds whole numbers exactly and fits qint64. So 5.0 prints as "5.0",
        // while 0.5 and 1e20 take the shortest form below.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d)) + QStringLiteral(".0");
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return QString::fromStdString(v.dump());
}

const Json *member(const Json &object, const char *key)
{
    // find gives end() for a value that is not an object, so such a value simply has no members.
    // The returned pointer refers into the object and lasts only while that is alive and
    // unchanged.
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString quoted(const QString &text)
{
    return QString::fromUtf8("«") + text + QString::fromUtf8("»");
}

QString badServerText()
{
    return QString::fromUtf8("неверное описание сервера");
}

QString noTypeText()
{
    return QString::fromUtf8("не указан тип сервера");
}

QString unsupportedTypeText(const QString &type)
{
    return QString::fromUtf8("тип %1 не поддерживается").arg(quoted(type));
}

Json portOrAsWritten(std::optional<qint64> whole, const Json &raw)
{
    // The string "443" read as 443 becomes the number, while 70000 stays as it was written.
    if (whole && *whole >= 0 && *whole <= 65535)
        return *whole;
    return raw;
}

} // namespace ExternalParts
