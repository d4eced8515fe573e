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
    int port = -1; // -1: none given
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
    int serverPort() const { return port < 0 ? 443 : port; }
    QString hostPort() const { return host + QLatin1Char(':') + QString::number(port < 0 ? 0 : port); }
};

// Splits a link; throws ExternalParts::LinkError on a malformed authority or port.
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
