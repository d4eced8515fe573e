#pragma once

#include <QString>
#include <QStringView>

#include <map>
#include <optional>

// Share links of the URI shape: scheme://user-info@host:port/?query#name.
namespace LinkUri {

// The pieces of a URI-shaped share link. The user info stays undecoded.
struct Link {
    QString userInfo;
    QString host;
    int port = -1;    // -1: none given, or not a port (see portText)
    QString portText; // as written; not empty and port -1 when it is no port from 0 to 65535
    std::map<QString, QString> query;
    std::optional<QString> fragment;

    std::optional<QString> q(const char *key) const
    {
        auto it = query.find(QString::fromLatin1(key));
        return it == query.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QString qOr(const char *key, const QString &fallback) const { return q(key).value_or(fallback); }
    bool qFilled(const char *key) const
    {
        auto v = q(key);
        return v && !v->isEmpty();
    }
    bool portValid() const { return portText.isEmpty() || port >= 0; }
    QString hostPort() const
    {
        const QString shown = port >= 0 ? QString::number(port) : portText.isEmpty() ? QStringLiteral("0") : portText;
        return host + QLatin1Char(':') + shown;
    }
};

// Splits a link; throws ExternalParts::LinkError on a malformed authority. A port that is not one
// stays as written, so that the server is refused with it rather than sent to another port.
Link splitLink(const QString &link);

// The link's name: its decoded fragment, or host and port when there is none.
QString linkTag(const Link &link);

// Percent escapes decoded as UTF-8. Strict: a broken escape or malformed UTF-8 gives none.
std::optional<QString> percentDecodeStrict(QStringView text);
// The same, throwing ExternalParts::LinkError where percentDecodeStrict gives none.
QString percentDecodeOrThrow(QStringView text);
// Query component: plus signs are spaces; broken escapes stay as written.
QString queryDecode(QString text);

} // namespace LinkUri
