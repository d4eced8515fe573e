#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// Pieces shared by the readers of other services' configurations: share links, Clash documents
// and the assembly of what they yield.
namespace ExternalParts {

using Json = nlohmann::ordered_json;

// Malformed input inside one reader; the reader's caller skips what threw it.
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline Json str(const QString &s)
{
    return Json(s.toStdString());
}

// White space as JavaScript's trim() sees it: a byte-order mark counts.
bool isJsSpace(QChar c);

// Base64 in the standard or the URL-safe alphabet, padding optional; throws LinkError on
// anything else.
QByteArray base64Bytes(QString text);

// "443,20000-30000" as the core writes port ranges: ["443:443", "20000:30000"].
Json portRanges(const QString &text);

// A SIP003 plugin as written in links ("obfs-local;obfs=http;obfs-host=a") or Clash.
void setPlugin(Json &o, const QString &pluginText);

// Text of a JSON value the way a loosely typed reader prints it: a string is itself, null is
// empty, a bool "true"/"false", a whole number in decimal ("5", a whole float "5.0"), anything
// else its compact JSON.
QString scalarTextNullEmpty(const Json &v);

// A member that is present and not null.
const Json *member(const Json &object, const char *key);

// «text», as the reasons quote what a configuration says.
QString quoted(const QString &text);

// Why a list element gives no server.
QString badServerText();
QString noTypeText();
QString unsupportedTypeText(const QString &type);

// A port from 0 to 65535 as the number; anything else as written (`raw`), so that the check
// refuses the server instead of it being sent to another port.
Json portOrAsWritten(std::optional<qint64> whole, const Json &raw);

} // namespace ExternalParts
