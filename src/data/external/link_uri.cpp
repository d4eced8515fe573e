/*
 * Cuts a URI-shaped share link into user info, host, port, query and name, and decodes percent
 * escapes in two ways. splitLink decodes query keys and values but leaves user info and fragment
 * as written, so they are decoded only after the cut, by percentDecodeOrThrow or linkTag. Strict
 * decoding refuses a broken escape, while queryDecode keeps it as text. A malformed address throws
 * LinkError; a bad port is kept in the result instead, so that the server can be refused later
 * with the port it was given.
 */
#include "data/external/link_uri.h"

#include "data/external/outbound_parts.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringDecoder>

using ExternalParts::LinkError;

namespace LinkUri {

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<QString> percentDecodeStrict(QStringView text)
{
    // Escapes are ASCII, so working on the UTF-8 bytes keeps every other character intact.
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        // An escape needs two more bytes: in "%4" the index 0 + 2 reaches the size 2, so the text
        // is refused.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexValue(QLatin1Char(raw[i + 1]));
        const int lo = hexValue(QLatin1Char(raw[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError has an answer only after
    // this line. The Stateless flag makes a character cut off at the end count as an error too.
    QString out = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

QString percentDecodeOrThrow(QStringView text)
{
    std::optional<QString> decoded = percentDecodeStrict(text);
    if (!decoded)
        throw LinkError("неверная %-кодировка в ссылке");
    return *decoded;
}

QString queryDecode(QString text)
{
    // Plus signs are replaced before the escapes are decoded, so that an escaped one survives:
    // "a+b%2Bc" becomes "a b+c".
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const int hi = hexValue(QLatin1Char(raw[i + 1]));
            const int lo = hexValue(QLatin1Char(raw[i + 2]));
            if (hi >= 0 && lo >= 0) {
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return QString::fromUtf8(bytes);
}

Link splitLink(const QString &link)
{
    const qsizetype schemeEnd = link.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0)
        throw LinkError("неверная ссылка");
    QString rest = link.mid(schemeEnd + 3);
    Link out;
    // The order of the cuts matters: the fragment goes first, so that a "?" in the name starts no
    // query, and the query goes before the search for "/", so that "path=/ws" does not end the
    // address.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        out.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        const QString query = rest.mid(question + 1);
        rest.truncate(question);
        for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const QString key = queryDecode(eq < 0 ? pair : pair.left(eq));
            const QString value = eq < 0 ? QString() : queryDecode(pair.mid(eq + 1));
            // A key given twice keeps its last value.
            out.query[key] = value;
        }
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    // The last "@" ends the user info, so a password may hold an unescaped one.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        out.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw LinkError("неверный адрес сервера");
        out.host = authority.mid(1, close - 1);
        if (QHostAddress(out.host).protocol() != QAbstractSocket::IPv6Protocol)
            throw LinkError("неверный адрес сервера");
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                throw LinkError("неверный адрес сервера");
            portText = after.mid(1);
        }
    } else {
        // The first colon ends the host. An IPv6 address without brackets, such as "2001:db8::1",
        // thus gives the port text "db8::1", which is no port.
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        out.host = colon >= 0 ? authority.left(colon) : authority;
        if (colon >= 0)
            portText = authority.mid(colon + 1);
        for (QChar c : std::as_const(out.host))
            if (c.isSpace() || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('<') ||
                c == QLatin1Char('>'))
                throw LinkError("неверный адрес сервера");
        out.host = out.host.toLower();
    }
    if (!portText.isEmpty()) {
        out.portText = portText;
        int port = 0;
        for (QChar c : std::as_const(portText)) {
            // The limit is tested after each digit, so a long number cannot overflow: "65536"
            // passes 6, 65, 655 and 6553, then exceeds 65535 and gives -1. Signs and spaces give
            // -1 as well.
            if (c < QLatin1Char('0') || c > QLatin1Char('9') || (port = port * 10 + (c.unicode() - '0')) > 65535) {
                port = -1;
                break;
            }
        }
        out.port = port;
    }
    return out;
}

QString linkTag(const Link &link)
{
    if (!link.fragment)
        return link.hostPort();
    const std::optional<QString> decoded = percentDecodeStrict(*link.fragment);
    if (!decoded || decoded->trimmed().isEmpty())
        return link.hostPort();
    return decoded->trimmed();
}

} // namespace LinkUri
