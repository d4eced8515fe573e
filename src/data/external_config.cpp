/*
 * Turns pasted text into sing-box outbounds, from share links, sing-box JSON, Clash YAML or a
 * Base64 list of links. outboundsFromText tries JSON, then Clash, then lines of links, and the
 * first form that yields something wins. The link readers share splitLink, linkTls and
 * linkTransport, while the YAML side reads proxies through ClashProxy; both build JSON objects.
 * Bad input is reported by throwing LinkError, which parseLink and _clashOutbounds catch.
 * importText passes the result through the check, and buildOutbounds adds the group outbounds. A
 * per-thread YAML budget must be set before nodes are read.
 */
#include "data/external_config.h"

#include "data/outbound_check.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QLocale>
#include <QStringDecoder>

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <algorithm>
#include <limits>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Thrown by the parsing helpers for input they refuse. It derives from std::runtime_error, so the
// handlers for std::exception in parseLink, _clashOutbounds and _maybeBase64 take it together with
// the errors of the JSON and YAML libraries.
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// parseLink has a chain of branches for the same prefixes. A scheme added here without a branch
// there would be recognised by looksLikeShareLink and then give no outbound.
const char *const kSchemes[] = {"vless://", "vmess://", "trojan://", "ss://", "hysteria2://", "hy2://", "tuic://"};

Json str(const QString &s) { return Json(s.toStdString()); }

// U+FEFF counts as white space besides what Qt calls space, so trimming also takes a byte order
// mark off a pasted document and the test for a leading brace still works.
bool isJsSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

// Nesting deeper than any outbound needs; refusing it keeps the recursive copy and dump of a
// hostile document from exhausting the stack.
constexpr int kMaxJsonDepth = 128;

// The reader itself works without recursion; only the depth of the result is checked.
Json parseLimited(const std::string &text)
{
    Json doc = Json::parse(text);
    // Walks the tree with its own stack of pointers into doc, so the depth check cannot exhaust
    // the call stack; doc must stay unchanged meanwhile. The root has depth 0, so a value 128
    // levels below it passes and one at 129 throws.
    std::vector<std::pair<const Json *, int>> pending{{&doc, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxJsonDepth)
            throw LinkError("document nested too deeply");
        if (value->is_structured())
            for (const Json &child : *value)
                pending.emplace_back(&child, depth + 1);
    }
    return doc;
}

QString fromJsonString(const Json &j) { return QString::fromStdString(j.get<std::string>()); }

// Gives -1 for a character that is no hexadecimal digit. parseWhole uses it for decimal numbers
// too and compares the value with the base, so "a" gives 10 and is refused in base 10.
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

// Percent escapes decoded as UTF-8. Strict: a broken escape or malformed UTF-8 gives none.
std::optional<QString> percentDecodeStrict(QStringView text)
{
    // Escapes are ASCII, so working on the UTF-8 bytes keeps every other character intact.
    const QByteArray raw = text.toUtf8();
    // The bytes are collected first and read as UTF-8 at the end, because one character may span
    // several escapes: %C3%A9 is two bytes but a single letter.
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        // Both digits must lie inside the text. For "%4" the size is 2 and 0 + 2 >= 2 holds, so
        // the whole text is refused.
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexValue(QLatin1Char(raw[i + 1]));
        const int lo = hexValue(QLatin1Char(raw[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    // QString::fromUtf8 would put replacement characters in place of malformed bytes. The decoder
    // reports them through hasError, so a lone %FF gives none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

// Used where a broken escape has to drop the whole link: the user info of trojan, hysteria2, tuic
// and ss, and the name of an ss link. linkTag calls the strict decoder directly and falls back
// instead of failing.
QString percentDecodeOrThrow(QStringView text)
{
    std::optional<QString> decoded = percentDecodeStrict(text);
    if (!decoded)
        throw LinkError("bad percent encoding");
    return *decoded;
}

// Query component: plus signs are spaces; broken escapes stay as written.
QString queryDecode(QString text)
{
    // Must come before the escapes are decoded, so that %2B still yields a real plus: "a+b%2Bc"
    // becomes "a b%2Bc" and then "a b+c".
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // An escape counts only when both digits are present and valid. Otherwise the percent sign
        // is copied like an ordinary byte and the scan goes on behind it, so "100%" and "%zz" come
        // out unchanged.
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

// Whole number: optional sign, then decimal digits or 0x and hexadecimal digits.
std::optional<qint64> parseWhole(QStringView text)
{
    // Spaces around the number are dropped, but one between the sign and the digits is refused, as
    // hexValue gives -1 for it.
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        text = text.mid(1);
    }
    int base = 10;
    // The prefix needs at least one character behind it. A bare "0x" stays in base 10 and fails at
    // the x, while "0x1F" gives 1 * 16 + 15 = 31.
    if (text.size() > 2 && text[0] == QLatin1Char('0') && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        const int d = hexValue(c);
        if (d < 0 || d >= base)
            return std::nullopt;
        // Tested before the multiplication, since overflow of a signed integer is undefined. In
        // base 10 with d = 7 the limit is 922337203685477580, which lets 9223372036854775807
        // through; with d = 8 the same leading digits are refused, whatever the sign.
        if (value > (std::numeric_limits<qint64>::max() - d) / base)
            return std::nullopt;
        value = value * base + d;
    }
    return negative ? -value : value;
}

// The pieces of a URI-shaped share link. The user info stays undecoded.
struct Link {
    QString userInfo;
    QString host;
    int port = -1; // -1: none given
    // splitLink stores keys and values decoded, and a repeated key keeps its last value. _vmess
    // fills this map by hand from its JSON members so that it can reuse linkTransport.
    std::map<QString, QString> query;
    // Kept as written and decoded in linkTag, so that a broken escape costs the name and not the
    // server.
    std::optional<QString> fragment;

    // None means that the key is absent. A key with nothing behind it, as in "sni=", is present
    // with an empty text, and qOr then returns that empty text and not the fallback. Callers that
    // treat empty like absent ask qFilled first.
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
    // A missing port is read in two ways: 443 for the connection, and 0 in hostPort. A nameless
    // link to host h without a port therefore has server_port 443 and the tag "h:0".
    int serverPort() const { return port < 0 ? 443 : port; }
    QString hostPort() const { return host + QLatin1Char(':') + QString::number(port < 0 ? 0 : port); }
};

// Cuts from the outside in: fragment, query, path, user info, and last host and port. The order
// matters, since a ? or / in the fragment belongs to the name and would otherwise start a query or
// path. The path is dropped. Throws LinkError when the scheme, host or port is not acceptable.
Link splitLink(const QString &link)
{
    const qsizetype schemeEnd = link.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0)
        throw LinkError("no scheme");
    QString rest = link.mid(schemeEnd + 3);
    Link out;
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
            // Keys and values are decoded after the split at & and =, so an escaped %26 or %3D
            // stays part of its value.
            const QString key = queryDecode(eq < 0 ? pair : pair.left(eq));
            const QString value = eq < 0 ? QString() : queryDecode(pair.mid(eq + 1));
            out.query[key] = value;
        }
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    // The last @ divides, so an unescaped one earlier on stays in the user info: "a@b@h" has the
    // user info "a@b" and the host "h".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        out.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    QString portText;
    // The brackets keep the colons of an IPv6 address apart from the one before the port. The host
    // is stored without them: "[::1]:8443" gives the host "::1" and the port 8443.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw LinkError("unclosed IPv6 literal");
        out.host = authority.mid(1, close - 1);
        if (QHostAddress(out.host).protocol() != QAbstractSocket::IPv6Protocol)
            throw LinkError("bad IPv6 literal");
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                throw LinkError("junk after IPv6 literal");
            portText = after.mid(1);
        }
    } else {
        // The first colon ends the host. An IPv6 address without brackets therefore leaves a
        // further colon in the port text and is refused below as a bad port.
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        out.host = colon >= 0 ? authority.left(colon) : authority;
        if (colon >= 0)
            portText = authority.mid(colon + 1);
        for (QChar c : std::as_const(out.host))
            if (c.isSpace() || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('<') || c == QLatin1Char('>'))
                throw LinkError("bad host");
        out.host = out.host.toLower();
    }
    // An empty port text, as in "h:", leaves port at -1, the same as no colon at all.
    if (!portText.isEmpty()) {
        int port = 0;
        for (QChar c : std::as_const(portText)) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                throw LinkError("bad port");
            port = port * 10 + (c.unicode() - '0');
            // Tested after each digit, so the number cannot grow beyond 65535 * 10 + 9 and
            // overflow int, however long the text is.
            if (port > 65535)
                throw LinkError("port out of range");
        }
        out.port = port;
    }
    return out;
}

// A name that is missing, blank or badly encoded is replaced by host and port, so that the
// outbound still gets a tag.
QString linkTag(const Link &link)
{
    if (!link.fragment)
        return link.hostPort();
    const std::optional<QString> decoded = percentDecodeStrict(*link.fragment);
    if (!decoded || decoded->trimmed().isEmpty())
        return link.hostPort();
    return decoded->trimmed();
}

// Pieces are kept as written, empty ones included: "h2,,h3" gives three entries. The callers test
// for an empty text first, because splitting one would give a list holding one empty string.
Json splitList(const QString &text)
{
    Json list = Json::array();
    for (const QString &piece : text.split(QLatin1Char(',')))
        list.push_back(str(piece));
    return list;
}

// An absent option equals neither text and so counts as no. Letter case matters: "True" is not a
// yes.
bool isYes(const std::optional<QString> &v)
{
    return v == QStringLiteral("1") || v == QStringLiteral("true");
}

// Returns none for other security words, and the caller then writes no tls member at all. "xtls"
// gives the same object as "tls"; "reality" adds its own part to it.
std::optional<Json> linkTls(const Link &link, const QString &security, const QString &host)
{
    if (security != QLatin1String("tls") && security != QLatin1String("reality") && security != QLatin1String("xtls"))
        return std::nullopt;
    Json tls = Json::object();
    tls["enabled"] = true;
    // The server name comes from sni, else from the host option, else from the host argument. With
    // no sni and host=a, it is "a", although the connection goes to the address in the link.
    tls["server_name"] = str(link.q("sni").value_or(link.qOr("host", host)));
    if (link.qFilled("fp")) {
        Json utls = Json::object();
        utls["enabled"] = true;
        utls["fingerprint"] = str(*link.q("fp"));
        tls["utls"] = utls;
    }
    // Reality extends the TLS object, so the server name and fingerprint set above apply to it
    // too. A missing key or short id is written as an empty text and not left out.
    if (security == QLatin1String("reality")) {
        Json reality = Json::object();
        reality["enabled"] = true;
        reality["public_key"] = str(link.qOr("pbk", QString()));
        reality["short_id"] = str(link.qOr("sid", QString()));
        tls["reality"] = reality;
    }
    if (link.qFilled("alpn"))
        tls["alpn"] = splitList(*link.q("alpn"));
    if (isYes(link.q("allowInsecure")) || isYes(link.q("insecure")))
        tls["insecure"] = true;
    return tls;
}

// None means plain TCP without a transport member. The type is passed apart from the link, so that
// _vmess can hand over its own net word together with a Link it filled itself.
std::optional<Json> linkTransport(const QString &type, const Link &link)
{
    const QString slash = QStringLiteral("/");
    Json t = Json::object();
    if (type == QLatin1String("ws")) {
        t["type"] = "ws";
        t["path"] = str(link.qOr("path", slash));
        Json headers = Json::object();
        // The same host option lands in a different place for each transport: a Host header for
        // ws, a plain text for httpupgrade and a list of one for http.
        if (link.qFilled("host"))
            headers["Host"] = str(*link.q("host"));
        t["headers"] = headers;
        return t;
    }
    if (type == QLatin1String("grpc")) {
        t["type"] = "grpc";
        // The path option stands in for the service name when the link has no serviceName key.
        t["service_name"] = str(link.q("serviceName").value_or(link.qOr("path", QString())));
        return t;
    }
    if (type == QLatin1String("httpupgrade")) {
        t["type"] = "httpupgrade";
        t["path"] = str(link.qOr("path", slash));
        if (link.qFilled("host"))
            t["host"] = str(*link.q("host"));
        return t;
    }
    if (type == QLatin1String("http") || type == QLatin1String("h2")) {
        t["type"] = "http";
        t["path"] = str(link.qOr("path", slash));
        if (link.qFilled("host"))
            t["host"] = Json::array({str(*link.q("host"))});
        return t;
    }
    if (type == QLatin1String("quic")) {
        t["type"] = "quic";
        return t;
    }
    // These words all mean TCP. The headerType option decides between no transport and "tcp-http";
    // an absent headerType differs from "http" and so gives none.
    if (type.isEmpty() || type == QLatin1String("tcp") || type == QLatin1String("raw") ||
        type == QLatin1String("none")) {
        // TCP dressed as HTTP/1.1 is a transport of its own that the core lacks.
        if (link.q("headerType") != QStringLiteral("http"))
    return std::nullopt;
        t["type"] = "tcp-http";
        return t;
    }
    // kcp, xhttp, splithttp, ...: kept by name, so that the check drops the server instead of
    // letting it become plain TCP.
    t["type"] = str(type);
    return t;
}

// "443,20000-30000" as the core writes port ranges: ["443:443", "20000:30000"].
Json portRanges(const QString &text)
{
    Json ranges = Json::array();
    for (QString piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The dash is turned into a colon before the test below, so that the colon alone tells a
        // range from a single port. A single port is then doubled into a range of one.
        piece = piece.trimmed().replace(QLatin1Char('-'), QLatin1Char(':'));
        ranges.push_back(str(piece.contains(QLatin1Char(':')) ? piece : piece + QLatin1Char(':') + piece));
    }
    return ranges;
}

// A SIP003 plugin as written in links ("obfs-local;obfs=http;obfs-host=a") or Clash.
void setPlugin(Json &o, const QString &pluginText)
{
    // The first semicolon parts the name from the options, and the options keep their own
    // semicolons. "obfs;obfs=http;obfs-host=a" is written as plugin "obfs-local" with plugin_opts
    // "obfs=http;obfs-host=a".
    const qsizetype semicolon = pluginText.indexOf(QLatin1Char(';'));
    QString name = semicolon < 0 ? pluginText : pluginText.left(semicolon);
    if (name == QLatin1String("simple-obfs") || name == QLatin1String("obfs"))
        name = QStringLiteral("obfs-local");
    // No name means no plugin, so the outbound stays as it is. Both _ss and the Clash mapping go
    // through here, and _ss relies on this for links without a plugin.
    if (name.isEmpty())
        return;
    o["plugin"] = str(name);
    if (semicolon >= 0 && semicolon + 1 < pluginText.size())
        o["plugin_opts"] = str(pluginText.mid(semicolon + 1));
}

// Starts the outbounds of the readers that go through splitLink, which has already held the port
// to 65535. ordered_json keeps the order of insertion, so these members come first in the output.
Json head(const char *type, const QString &tag, const QString &server, int port)
{
    Json o = Json::object();
    o["type"] = type;
    o["tag"] = str(tag);
    o["server"] = str(server);
    o["server_port"] = port;
    return o;
}

QByteArray base64Bytes(QString text)
{
    // Takes both alphabets: the - and _ of the URL form become + and / before the check. Left-out
    // padding is filled up to a multiple of four, so 6 characters get two = signs.
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    // Standard alphabet, padding only at the end and at most two characters of it.
    qsizetype pad = 0;
    for (qsizetype i = text.size(); i > 0 && text[i - 1] == QLatin1Char('='); --i)
        ++pad;
    // A length of 4n + 1 cannot come from whole bytes. Such a text gets three = signs above and is
    // refused here: 5 characters are filled up to 8.
    if (pad > 2)
        throw LinkError("bad Base64 padding");
    for (qsizetype i = 0; i < text.size() - pad; ++i) {
        const char16_t c = text[i].unicode();
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok)
            throw LinkError("not Base64");
    }
    // AbortOnBase64DecodingErrors is needed because Qt by default skips characters it does not
    // know. toLatin1 loses nothing, since the loop above has let only ASCII through.
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw LinkError("not Base64");
    return *result;
}

// Text of a JSON value the way a loosely typed reader prints it.
QString jsonText(const Json &v)
{
    // A string gives its content without quotes, so "443" and 443 read the same to the caller.
    if (v.is_string())
        return fromJsonString(v);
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
        // A whole double keeps a ".0", so 2.0 prints as "2.0" and not like the integer 2. Below
        // 1e15 the cast to qint64 is exact; larger values take the shortest form, such as "1e+20".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d)) + QStringLiteral(".0");
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    // Lists and objects are left here and come out as compact JSON.
    return QString::fromStdString(v.dump());
}

// Takes a number or the text of one, because "port" and "aid" in a vmess payload occur in both
// forms. A float, boolean, list or object gives none, and the caller puts in its default.
std::optional<qint64> jsonWhole(const Json &v)
{
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_unsigned())
        return qint64(v.get<quint64>());
    if (v.is_string())
        return parseWhole(fromJsonString(v));
    return std::nullopt;
}

// A member that is present and not null.
const Json *member(const Json &object, const char *key)
{
    auto it = object.find(key);
    // Absent and null both give a null pointer. The pointer leads into the given object and holds
    // only as long as that object is neither changed nor destroyed.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

// ---- share links ------------------------------------------------------------------------------

QString trimText(const QString &text)
{
    // QString::trimmed would leave U+FEFF in place. Both loops compare start with end, so a text
    // made of white space alone stops at its end and comes out empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isJsSpace(text[start]))
        ++start;
    while (end > start && isJsSpace(text[end - 1]))
        --end;
    return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}

// Tests just the prefix, without regard to letter case. A true result does not promise that
// parseLink can read the link.
bool ExternalConfig::looksLikeShareLink(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && isJsSpace(text[start]))
        ++start;
    const QStringView rest = QStringView(text).mid(start);
    for (const char *scheme : kSchemes)
        if (rest.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

namespace {

// The mapped outbound with every mend that has one certain answer. One the core would refuse
// stays as mapped, so that the import names it and the reason.
OutboundObject mended(OutboundObject mapped)
{
    // A result from mend that tests true counts as failure: the copy is dropped with whatever was
    // done to it, and the outbound goes back as it was mapped.
    OutboundObject copy = mapped;
    return OutboundCheck::mend(copy) ? mapped : copy;
}

} // namespace

std::optional<OutboundObject> ExternalConfig::parseLink(const QString &line)
{
    const QString text = trimText(line);
    try {
        if (text.startsWith(QLatin1String("vless://"), Qt::CaseInsensitive))
            return mended(_vless(text));
        if (text.startsWith(QLatin1String("vmess://"), Qt::CaseInsensitive))
            return mended(_vmess(text));
        if (text.startsWith(QLatin1String("trojan://"), Qt::CaseInsensitive))
            return mended(_trojan(text));
        if (text.startsWith(QLatin1String("ss://"), Qt::CaseInsensitive))
            return mended(_ss(text));
        if (text.startsWith(QLatin1String("hysteria2://"), Qt::CaseInsensitive) ||
            text.startsWith(QLatin1String("hy2://"), Qt::CaseInsensitive))
            return mended(_hysteria2(text));
        if (text.startsWith(QLatin1String("tuic://"), Qt::CaseInsensitive))
            return mended(_tuic(text));
    } catch (const std::exception &) {
        // A malformed link is skipped.
    }
    return std::nullopt;
}

// TLS has to be asked for: without a security option the word is "none" and no tls member is
// written. _trojan starts from "tls" instead.
OutboundObject ExternalConfig::_vless(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("vless", linkTag(link), link.host, link.serverPort());
    o["uuid"] = str(link.userInfo);
    if (link.qFilled("flow"))
        o["flow"] = str(*link.q("flow"));
    // VLESS encryption other than "none" is a newer protocol the core lacks; kept for the check.
    if (link.qFilled("encryption") && link.q("encryption") != QStringLiteral("none"))
        o["encryption"] = str(*link.q("encryption"));
    // linkTls and linkTransport are independent of each other, and each leaves its member out when
    // it returns none. A link with neither option becomes VLESS over plain TCP.
    if (auto tls = linkTls(link, link.qOr("security", QStringLiteral("none")), link.host))
        o["tls"] = *tls;
    if (auto transport = linkTransport(link.qOr("type", QStringLiteral("tcp")), link))
        o["transport"] = *transport;
    return o;
}

OutboundObject ExternalConfig::_trojan(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("trojan", linkTag(link), link.host, link.serverPort());
    o["password"] = str(percentDecodeOrThrow(link.userInfo));
    // Reality keeps its own settings; every other word but "none" means TLS.
    QString security = link.qOr("security", QStringLiteral("tls"));
    // "xtls" or an empty value becomes "tls" here, so linkTls returns none for "none" alone.
    if (security != QLatin1String("none") && security != QLatin1String("reality"))
        security = QStringLiteral("tls");
    if (auto tls = linkTls(link, security, link.host))
        o["tls"] = *tls;
    if (auto transport = linkTransport(link.qOr("type", QStringLiteral("tcp")), link))
        o["transport"] = *transport;
    return o;
}

// Rewrites the address before calling splitLink, which would refuse "443,20000-30000" as a bad
// port. The tls member is written without looking at a security option, because the protocol runs
// over QUIC, which has no form without TLS.
OutboundObject ExternalConfig::_hysteria2(const QString &original)
{
    // Port hopping: "host:443,20000-30000" in the address or an "mport" query. The first port
    // stands in the address for the URI reader; the whole list becomes server_ports.
    QString text = original;
    QString hopping;
{
        const qsizetype start = text.indexOf(QLatin1String("://")) + 3;
        // The authority ends at the first /, ? or #, the same marks that splitLink cuts at, so a
        // colon or dash in the query or the name is not read as a port list.
        qsizetype end = start;
        while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char('?') &&
               text[end] != QLatin1Char('#'))
            ++end;
        const QString authority = text.mid(start, end - start);
        // The port is sought behind the last @ and, for an IPv6 literal, behind its closing
        // bracket, so colons in the password or the address are passed over. Without an @,
        // lastIndexOf gives -1 and the host starts at 0.
        const qsizetype hostStart = authority.lastIndexOf(QLatin1Char('@')) + 1;
        const qsizetype bracket = authority.indexOf(QLatin1Char(']'), hostStart);
        const qsizetype colon = authority.indexOf(QLatin1Char(':'), bracket >= 0 ? bracket : hostStart);
        if (colon >= 0) {
            const QString ports = authority.mid(colon + 1);
            // A single port needs no rewriting. Just a comma or a dash marks a list or a range.
            if (ports.contains(QLatin1Char(',')) || ports.contains(QLatin1Char('-'))) {
                hopping = ports;
                qsizetype digits = 0;
                while (digits < ports.size() && ports[digits].isDigit())
                    ++digits;
                // colon counts from the start of the authority, so start is added to edit the
                // whole link. "p@h:443,20000-30000" becomes "p@h:443" and hopping keeps the full
                // list; for "20000-30000" the address port becomes 20000.
                text.replace(start + colon + 1, ports.size(), ports.left(digits));
            }
        }
    }
    const Link link = splitLink(text);
    // An mport option replaces a list found in the address when both are given.
    if (link.qFilled("mport"))
        hopping = *link.q("mport");
    Json o = head("hysteria2", linkTag(link), link.host, link.serverPort());
    if (!hopping.isEmpty())
        o["server_ports"] = portRanges(hopping);
    o["password"] = str(percentDecodeOrThrow(link.userInfo));
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = str(link.qOr("sni", link.host));
    if (link.q("insecure") == QStringLiteral("1"))
        tls["insecure"] = true;
    o["tls"] = tls;
    if (link.qOr("obfs", QString()).toLower() == QLatin1String("salamander")) {
        Json obfs = Json::object();
        obfs["type"] = "salamander";
        obfs["password"] = str(link.qOr("obfs-password", QString()));
        o["obfs"] = obfs;
    }
    return o;
}

OutboundObject ExternalConfig::_tuic(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("tuic", linkTag(link), link.host, link.serverPort());
    // Split before decoding, so an escaped colon stays inside its piece. The first piece is the
    // uuid and the others are joined again: "u:a:b" has the password "a:b". Without a colon the
    // password is empty. split returns at least one piece, so first() is valid.
    const QStringList pieces = link.userInfo.split(QLatin1Char(':'));
    o["uuid"] = str(percentDecodeOrThrow(pieces.first()));
    o["password"] = str(pieces.size() > 1 ? percentDecodeOrThrow(pieces.mid(1).join(QLatin1Char(':'))) : QString());
    if (link.qFilled("congestion_control"))
        o["congestion_control"] = str(*link.q("congestion_control"));
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = str(link.qOr("sni", link.host));
    if (link.qFilled("alpn"))
        tls["alpn"] = splitList(*link.q("alpn"));
    if (link.q("allow_insecure") == QStringLiteral("1") || link.q("insecure") == QStringLiteral("1"))
        tls["insecure"] = true;
    o["tls"] = tls;
    return o;
}

// Reads two forms: user info before an @ with host and port in clear, or the whole
// "method:password@host:port" in Base64. splitLink would not do for the second, as there is no
// host to find until the text is decoded.
OutboundObject ExternalConfig::_ss(const QString &link)
{
    QString text = link.mid(5);
    QString name;
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        name = percentDecodeOrThrow(QStringView(text).mid(hash + 1));
        text.truncate(hash);
    }
    QString plugin;
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        // The pairs are split before decoding, so an escaped & inside the plugin text does not end
        // it. 7 is the length of "plugin=".
        for (const QString &pair : text.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts))
            if (pair.startsWith(QLatin1String("plugin=")))
                plugin = queryDecode(pair.mid(7));
        text.truncate(question);
    }

    QString userInfo;
    QString hostPort;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        // The user info may be percent-encoded, and plain "method:password" for the 2022 ciphers.
        const QString raw = percentDecodeOrThrow(QStringView(text).left(at));
        // A colon cannot occur in Base64, so its presence means that the text is already
        // "method:password". Otherwise it is decoded, and the colon is looked for in the result.
        userInfo = raw.contains(QLatin1Char(':')) ? raw : _b64(raw);
        hostPort = text.mid(at + 1);
    } else {
        const QString decoded = _b64(text);
        const qsizetype innerAt = decoded.lastIndexOf(QLatin1Char('@'));
        if (innerAt < 0)
            throw LinkError("no @ in encoded ss link");
        userInfo = decoded.left(innerAt);
        hostPort = decoded.mid(innerAt + 1);
    }
    // The plugin query of the standard form comes after a "/" that ends host and port.
    const qsizetype slash = hostPort.indexOf(QLatin1Char('/'));
    // The cut is made on host and port alone, because / is also a Base64 character and may stand
    // in the encoded part.
    if (slash >= 0)
        hostPort.truncate(slash);

    // The first colon ends the method and the last one starts the port. A password may hold colons
    // itself: "m:a:b" gives the method "m" and the password "a:b".
    const qsizetype methodEnd = userInfo.indexOf(QLatin1Char(':'));
    const qsizetype portStart = hostPort.lastIndexOf(QLatin1Char(':'));
    if (methodEnd < 0 || portStart < 0)
        throw LinkError("ss link without separators");
    const QString host = hostPort.left(portStart);
    const std::optional<qint64> parsedPort = parseWhole(hostPort.mid(portStart + 1));
    const qint64 port = parsedPort.value_or(443);

    Json o = Json::object();
    o["type"] = "shadowsocks";
    // The fallback name uses the port after its default is applied, so the tag and server_port
    // show the same number.
    o["tag"] = str(name.isEmpty() ? host + QLatin1Char(':') + QString::number(port) : name);
    o["server"] = str(host);
    o["server_port"] = port;
    o["method"] = str(userInfo.left(methodEnd));
    o["password"] = str(userInfo.mid(methodEnd + 1));
    setPlugin(o, plugin);
    return o;
}

OutboundObject ExternalConfig::_vmess(const QString &link)
{
    const QByteArray bytes = base64Bytes(link.mid(8).trimmed());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString payload = decoder(bytes);
    if (decoder.hasError())
        throw LinkError("vmess payload is not UTF-8");
    const Json j = parseLimited(payload.toStdString());
    if (!j.is_object())
        throw LinkError("vmess payload is not an object");
    auto text = [&j](const char *key) -> std::optional<QString> {
        // Null counts as absent, so value_or puts in the default for both. Numbers and booleans
        // come back as text, which lets the string members below accept either spelling.
        const Json *v = member(j, key);
        return v ? std::optional<QString>(jsonText(*v)) : std::nullopt;
    };

    const QString add = text("add").value_or(QString());
    const Json *portValue = member(j, "port");
    Json o = Json::object();
    o["type"] = "vmess";
    // Without a name the tag is built from the address and the port as written in the payload, so
    // "h" and 8443 give "h:8443". With no port given, nothing follows the colon.
    o["tag"] = str(text("ps").value_or(add + QLatin1Char(':') + text("port").value_or(QString())));
    o["server"] = str(add);
    // The pointer has to be tested before it is read, since member returns null for an absent
    // port. The text "8443" and the number 8443 give the same result.
    o["server_port"] = (portValue ? jsonWhole(*portValue) : std::nullopt).value_or(443);
    o["uuid"] = str(text("id").value_or(QString()));
    const Json *aid = member(j, "aid");
    o["alter_id"] = (aid ? jsonWhole(*aid) : std::nullopt).value_or(0);
    o["security"] = str(text("scy").value_or(QStringLiteral("auto")));
    if (text("tls") == QStringLiteral("tls")) {
        Json tls = Json::object();
        tls["enabled"] = true;
        // The name comes from sni, else from host, else from the address in add, the same order
        // that linkTls uses for links.
        tls["server_name"] = str(text("sni").value_or(text("host").value_or(add)));
        const QString fp = text("fp").value_or(QString());
        if (!fp.isEmpty()) {
            Json utls = Json::object();
            utls["enabled"] = true;
            utls["fingerprint"] = str(fp);
            tls["utls"] = utls;
        }
        const QString alpn = text("alpn").value_or(QString());
        if (!alpn.isEmpty())
            tls["alpn"] = splitList(alpn);
        o["tls"] = tls;
    }
    QString net = text("net").value_or(QStringLiteral("tcp"));
    if (net == QLatin1String("h2"))
        net = QStringLiteral("http");
    // linkTransport reads its options from a Link, so one is filled under the names it looks up.
    // The path goes in twice: with "/" as default for the HTTP-like types, and with an empty
    // default as the grpc service name. The member "type" becomes headerType, so net "tcp" with
    // type "http" gives "tcp-http".
    Link query;
    query.query[QStringLiteral("path")] = text("path").value_or(QStringLiteral("/"));
    query.query[QStringLiteral("host")] = text("host").value_or(QString());
    query.query[QStringLiteral("serviceName")] = text("path").value_or(QString());
    query.query[QStringLiteral("headerType")] = text("type").value_or(QString());
    if (auto transport = linkTransport(net, query))
        o["transport"] = *transport;
    return o;
}

// Malformed UTF-8 is replaced here and not refused, unlike in _vmess. A Base64 error still throws
// LinkError.
QString ExternalConfig::_b64(const QString &text) { return QString::fromUtf8(base64Bytes(text)); }

// ---- configuration texts ----------------------------------------------------------------------

namespace {

// Types that are not listed, such as selector, urltest and direct, are passed over by
// _jsonOutbounds; buildOutbounds adds its own outbounds of those three types.
const char *const kJsonTypes[] = {"vless", "vmess", "trojan", "shadowsocks", "hysteria", "hysteria2",
                                  "tuic", "shadowtls", "socks", "http", "anytls"};

// Serves _looksClash, which also accepts U+2028 and U+2029 as the start of a line. The line loop
// in outboundsFromText splits at \n and \r alone.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029;
}

// A YAML scalar read with the types of the YAML 1.2 core schema; quoted scalars are text.
enum class Kind { Null, Bool, Int, Float, Text, Sequence, Map };

// The result of readScalar; kind says which other field holds the value. text keeps the spelling
// of a typed scalar as well and stays empty for lists and maps. boolean is set for a real true
// alone, so callers may read it without looking at kind.
struct Scalar {
    Kind kind = Kind::Null;
    QString text;
    bool boolean = false;
    qint64 integer = 0;
    double real = 0.0;
};

// An empty text gives false, so that a lone "-" or a bare "0x", whose digits are empty, is not
// taken for a number.
bool allOf(QStringView s, bool (*pred)(char16_t))
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!pred(c.unicode()))
            return false;
    return true;
}

bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isOctal(char16_t c) { return c >= '0' && c <= '7'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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
    // Compared with s and not body, since NaN takes no sign. "-.nan" falls through to the digit
    // scan, finds no digit and stays text.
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
    // digits counts both sides of the point, so "5." and ".5" pass with one digit each, while "."
    // or "-" has none and is refused.
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == QLatin1Char('e') || body[i] == QLatin1Char('E'))) {
        ++i;
        if (i < body.size() && (body[i] == QLatin1Char('+') || body[i] == QLatin1Char('-')))
            ++i;
        const qsizetype expStart = i;
        while (i < body.size() && isDigit(body[i].unicode()))
            ++i;
        // An e must be followed by at least one digit after its optional sign, so "1e" and "1e+"
        // stay text, while "-1.5e3" passes and gives -1500.
        if (i == expStart)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    bool ok = false;
    const double v = s.toString().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// The order of the tests decides the type: null words, booleans, integers, then floats. Integers
// must come before floats, because "12" fits the float pattern too and would be printed as "12.0".
// What fits nothing stays text.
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
    // yaml-cpp gives a plain scalar without a tag the tag "?". A quoted "123" has another one and
    // stays text, so quoting protects a password made of digits from being typed as a number.
    if (node.Tag() != "?") // quoted, or tagged explicitly
        return out;
    const QString &s = out.text;
    if (s.isEmpty() || s == QLatin1String("~") || s == QLatin1String("null") || s == QLatin1String("Null")
        || s == QLatin1String("NULL")) {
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
    const QStringView unsignedPart = (v.startsWith(QLatin1Char('-')) || v.startsWith(QLatin1Char('+'))) ? v.mid(1) : v;
    // Leading zeros do not mean octal here: 0123 is the decimal number 123, and the zero is gone
    // once nodeText prints it.
    if (allOf(unsignedPart, isDigit)) {
        bool ok = false;
        // Too many digits for qint64 make ok false, and the scalar goes on to coreFloat:
        // 99999999999999999999 becomes the float 1e20.
        const qint64 n = s.toLongLong(&ok, 10);
        if (ok) {
            out.kind = Kind::Int;
            out.integer = n;
            return out;
        }
    }
    // The prefix must be the very start, so "-0x1F" stays text. mid(2) drops it before the digits
    // are read: 0x1F gives 31, and in the same way 0o17 gives 15 below.
    if (v.startsWith(QLatin1String("0x")) && allOf(v.mid(2), isHex)) {
        bool ok = false;
        const qint64 n = v.mid(2).toLongLong(&ok, 16);
        if (ok) {
            out.kind = Kind::Int;
            out.integer = n;
            return out;
        }
    }
    if (v.startsWith(QLatin1String("0o")) && allOf(v.mid(2), isOctal)) {
        bool ok = false;
        const qint64 n = v.mid(2).toLongLong(&ok, 8);
        if (ok) {
            out.kind = Kind::Int;
            out.integer = n;
            return out;
        }
    }
    if (auto real = coreFloat(v)) {
        out.kind = Kind::Float;
        out.real = *real;
    }
    return out;
}

// Prints a float so that it does not look like an integer: 2.0 gives "2.0", 0.5 gives "0.5" and
// 1e20 gives "1e+20".
QString floatText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // The bound also protects the cast, since converting a double outside the range of qint64 is
    // undefined.
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d)) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Aliases let a small document name the same large value many times; reading values as text
// expands them, so the nodes visited per document are bounded.
thread_local qint64 t_yamlBudget = 0;

QString nodeText(const YAML::Node &node)
{
    // Counts the nodes visited over the whole document, map keys included, and not per value. The
    // counter starts at 0, so a call throws on a thread where _clashOutbounds has not set a
    // budget.
    if (--t_yamlBudget < 0)
        throw LinkError("document expands too far");
    const Scalar s = readScalar(node);
    switch (s.kind) {
    case Kind::Null: return QString();
    case Kind::Bool: return s.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int: return QString::number(s.integer);
    case Kind::Float: return floatText(s.real);
    case Kind::Text: return s.text;
    // Nested values go through the same typing and budget. Items are not quoted, so a list with
    // the single text "a, b" prints as "[a, b]", just like a list of a and b.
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

// One Clash proxy with its keys turned into text.
class ClashProxy {
public:
    // Walks the map once, so later lookups by name neither scan it again nor spend budget on its
    // keys, as child does. The node has to be a map; _clashOutbounds tests that first.
    explicit ClashProxy(const YAML::Node &map)
    {
        for (const auto &entry : map)
            m_values[nodeText(entry.first)] = entry.second;
    }

    // An absent key gives an empty node, which readScalar types as Null. Callers therefore treat
    // "absent" and "null" alike without a test of their own.
    YAML::Node get(const char *key) const
    {
        auto it = m_values.find(QString::fromLatin1(key));
        return it == m_values.end() ? YAML::Node() : it->second;
    }
    bool has(const char *key) const { return readScalar(get(key)).kind != Kind::Null; }
    // The value as text, or `fallback` when absent or null.
    QString text(const char *key, const QString &fallback = QString()) const
    {
        const YAML::Node v = get(key);
        return readScalar(v).kind == Kind::Null ? fallback : nodeText(v);
    }
    // Just an unquoted true counts. A quoted "true" is text, and so are yes and on in this schema,
    // so they all give false.
    bool isTrue(const char *key) const
    {
        const Scalar s = readScalar(get(key));
        return s.kind == Kind::Bool && s.boolean;
    }
    // A quoted port such as "8443" is text to readScalar, so parseWhole reads it a second time.
    // Floats and booleans give none, and the caller decides on the default.
    std::optional<qint64> whole(const char *key) const
    {
        const Scalar s = readScalar(get(key));
        if (s.kind == Kind::Int)
            return s.integer;
        if (s.kind == Kind::Text)
            return parseWhole(s.text);
        return std::nullopt;
    }

private:
    std::map<QString, YAML::Node> m_values;
};

// A node that is not a map gives an empty node, which lets lookups be chained through options that
// are absent. Keys are compared in the form nodeText prints, and the first match wins.
YAML::Node child(const YAML::Node &map, const char *key)
{
    if (!map.IsMap())
        return YAML::Node();
    for (const auto &entry : map)
        if (nodeText(entry.first) == QLatin1String(key))
            return entry.second;
    return YAML::Node();
}

// A list of texts, or one text, as a JSON list; none when absent or empty.
std::optional<Json> textList(const YAML::Node &node)
{
    Json list = Json::array();
    if (node.IsSequence()) {
        for (const YAML::Node &item : node)
            list.push_back(str(nodeText(item)));
    } else if (readScalar(node).kind != Kind::Null) {
        // A list keeps its items whole, while a single text is split at its commas: "h2, http/1.1"
        // gives two entries, the second without its leading space.
        for (const QString &piece : nodeText(node).split(QLatin1Char(','), Qt::SkipEmptyParts))
            list.push_back(str(piece.trimmed()));
    }
    // An empty list counts as absent, so the caller leaves the member out instead of writing [].
    if (list.empty())
        return std::nullopt;
    return list;
}

QString childText(const YAML::Node &map, const char *key)
{
    const YAML::Node v = child(map, key);
    return readScalar(v).kind == Kind::Null ? QString() : nodeText(v);
}

// Bandwidth as Clash writes it ("100", 100, "100 Mbps") in whole Mbps; none when unreadable.
std::optional<qint64> mbps(const QString &text)
{
    // "100", "100m" and "100 Mbps" all give 100. "1 gbps" and "12.5" do not match, and the caller
    // then writes no bandwidth member. The pattern is static, so it is built once and reused for
    // later calls.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)\\s*(mbps|m)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

// Builds the object whether or not the proxy asks for TLS; the caller decides that. The server
// address is passed in as the last fallback for the name.
Json clashTls(const ClashProxy &p, const QString &server)
{
    Json tls = Json::object();
    tls["enabled"] = true;
    // servername is preferred, then sni, then the server address.
    tls["server_name"] = str(p.has("servername") ? p.text("servername") : p.text("sni", server));
    if (p.isTrue("skip-cert-verify"))
        tls["insecure"] = true;
    const QString fingerprint = p.text("client-fingerprint");
    if (!fingerprint.isEmpty()) {
        Json utls = Json::object();
        utls["enabled"] = true;
        utls["fingerprint"] = str(fingerprint);
        tls["utls"] = utls;
    }
    const YAML::Node realityOpts = p.get("reality-opts");
    // Options that are not a map are passed over, and the result is ordinary TLS.
    if (realityOpts.IsMap()) {
        Json reality = Json::object();
        reality["enabled"] = true;
        const YAML::Node key = child(realityOpts, "public-key");
        const YAML::Node id = child(realityOpts, "short-id");
        reality["public_key"] = str(readScalar(key).kind == Kind::Null ? QString() : nodeText(key));
        // A short id such as 0123 is hex as written, not the number a YAML reader would make of it.
        reality["short_id"] = str(readScalar(id).kind == Kind::Null ? QString() : QString::fromStdString(id.Scalar()));
        tls["reality"] = reality;
    }
    if (auto alpn = textList(p.get("alpn")))
        tls["alpn"] = *alpn;
    return tls;
}

// The counterpart of linkTransport for Clash keys: each network keeps its settings in an options
// map of its own, and missing options fall back to the same "/" path or empty service name. None
// means plain TCP.
std::optional<Json> clashTransport(const ClashProxy &p)
{
    const QString network = p.text("network");
    Json t = Json::object();
    if (network == QLatin1String("ws")) {
        const YAML::Node opts = p.get("ws-opts");
        const YAML::Node path = child(opts, "path");
        // Clash marks HTTP upgrade by a flag inside ws-opts, while the core has a separate
        // transport type for it. An absent flag reads as false.
        const bool upgrade = readScalar(child(opts, "v2ray-http-upgrade")).boolean;
        t["type"] = upgrade ? "httpupgrade" : "ws";
        t["path"] = str(readScalar(path).kind == Kind::Null ? QStringLiteral("/") : nodeText(path));
        Json headers = Json::object();
        const YAML::Node optHeaders = child(opts, "headers");
        if (optHeaders.IsMap()) {
            for (const auto &entry : optHeaders)
                if (readScalar(entry.second).kind != Kind::Null)
                    headers[nodeText(entry.first).toStdString()] = str(nodeText(entry.second));
        }
        if (upgrade) {
            // httpupgrade has a host member of its own, so the Host header moves there and is
            // erased from the headers. The headers member is then written only if others remain.
            if (headers.contains("Host")) {
                t["host"] = headers["Host"];
                headers.erase("Host");
        }
            if (!headers.empty())
        t["headers"] = headers;
        return t;
    }
        t["headers"] = headers;
        const QString early = childText(opts, "max-early-data");
        // An absent value and 0 both mean no early data, and neither early data member is written
        // then.
        if (!early.isEmpty() && early != QLatin1String("0")) {
            t["max_early_data"] = early.toLongLong();
            const QString name = childText(opts, "early-data-header-name");
            // Without a name of its own, the early data travels in the Sec-WebSocket-Protocol
            // header.
            t["early_data_header_name"] = str(name.isEmpty() ? QStringLiteral("Sec-WebSocket-Protocol") : name);
        }
        return t;
    }
    if (network == QLatin1String("grpc")) {
        const YAML::Node name = child(p.get("grpc-opts"), "grpc-service-name");
        t["type"] = "grpc";
        t["service_name"] = str(readScalar(name).kind == Kind::Null ? QString() : nodeText(name));
        return t;
    }
    if (network == QLatin1String("h2")) {
        // Clash's h2 is the core's http transport.
        const YAML::Node opts = p.get("h2-opts");
        // childText gives an empty text for an absent or null path, so one test covers those and
        // an empty path, and "/" is used.
        const QString path = childText(opts, "path");
        t["type"] = "http";
        t["path"] = str(path.isEmpty() ? QStringLiteral("/") : path);
        if (auto host = textList(child(opts, "host")))
            t["host"] = *host;
        return t;
    }
    if (network.isEmpty() || network == QLatin1String("tcp"))
        return std::nullopt;
    // Clash's "http" is TCP dressed as HTTP/1.1; it and kcp, xhttp, ... are kept by name so that
    // the check drops the server instead of letting it become plain TCP.
    t["type"] = str(network == QLatin1String("http") ? QStringLiteral("tcp-http") : network);
    return t;
}

// None unless smux is a map with an unquoted enabled: true. The outbound then carries no multiplex
// member.
std::optional<Json> clashMultiplex(const ClashProxy &p)
{
    const YAML::Node smux = p.get("smux");
    if (!smux.IsMap() || !readScalar(child(smux, "enabled")).boolean)
    return std::nullopt;
    Json m = Json::object();
    m["enabled"] = true;
    const QString protocol = childText(smux, "protocol");
    if (!protocol.isEmpty())
        m["protocol"] = str(protocol);
    // Each pair holds the Clash spelling and the core's spelling of one count. A value that is not
    // an integer, such as a quoted number, is left out and not converted.
    for (const auto &[from, to] : {std::pair{"max-connections", "max_connections"},
                                   std::pair{"min-streams", "min_streams"}, std::pair{"max-streams", "max_streams"}}) {
        const Scalar v = readScalar(child(smux, from));
        if (v.kind == Kind::Int)
            m[to] = v.integer;
    }
    if (readScalar(child(smux, "padding")).boolean)
        m["padding"] = true;
    return m;
}

// Gives none for a missing server or a type without a branch. The common members are written
// first; an unknown type reaches the last else, and the half-built object is dropped. vmess, vless
// and trojan run on to the transport and multiplex steps at the end, while the other branches
// return earlier.
std::optional<Json> clashToOutbound(const ClashProxy &p)
{
    const QString type = p.text("type");
    const QString server = p.text("server");
    if (server.isEmpty())
        return std::nullopt;
    const qint64 port = p.whole("port").value_or(443);
    QString name = p.text("name");
    if (name.isEmpty())
        name = server + QLatin1Char(':') + QString::number(port);
    const bool tlsWanted = p.isTrue("tls") || type == QLatin1String("trojan") || type == QLatin1String("hysteria2")
                           || type == QLatin1String("tuic");

    Json o = Json::object();
    // Clash calls the type ss; both spellings are accepted and written as "shadowsocks". Other
    // types keep their name, which the branches below then test.
    const bool shadowsocks = type == QLatin1String("ss") || type == QLatin1String("shadowsocks");
    o["type"] = str(shadowsocks ? QStringLiteral("shadowsocks") : type);
    o["tag"] = str(name);
    o["server"] = str(server);
    o["server_port"] = port;
    if (type == QLatin1String("vmess")) {
        o["uuid"] = str(p.text("uuid"));
        o["alter_id"] = p.whole("alterId").value_or(0);
        QString cipher = p.text("cipher", QStringLiteral("auto"));
        // text already puts "auto" in for an absent or null cipher. This test covers the remaining
        // case, a cipher given as an empty text.
        o["security"] = str(cipher.isEmpty() ? QStringLiteral("auto") : cipher);
        if (tlsWanted)
            o["tls"] = clashTls(p, server);
    } else if (type == QLatin1String("vless")) {
        o["uuid"] = str(p.text("uuid"));
        const QString flow = p.text("flow");
        if (!flow.isEmpty())
            o["flow"] = str(flow);
        const QString encryption = p.text("encryption");
        // The same rule as for links: "none" is the ordinary case and is not written, and another
        // value is kept so that it stays visible in the outbound.
        if (!encryption.isEmpty() && encryption != QLatin1String("none"))
            o["encryption"] = str(encryption);
        // reality-opts alone is enough to ask for TLS, because Reality is written inside the tls
        // object and would be lost without one.
        if (tlsWanted || p.has("reality-opts"))
            o["tls"] = clashTls(p, server);
    } else if (type == QLatin1String("trojan")) {
        o["password"] = str(p.text("password"));
        o["tls"] = clashTls(p, server);
    } else if (shadowsocks) {
        o["method"] = str(p.text("cipher"));
        o["password"] = str(p.text("password"));
        const QString plugin = p.text("plugin");
        if (!plugin.isEmpty()) {
            // SIP003 options as "key=value;..." from Clash's plugin-opts.
            const YAML::Node opts = p.get("plugin-opts");
            // The name comes first because setPlugin takes one text and cuts it at the first
            // semicolon. For obfs with mode http and host a the joined text is
            // "obfs;obfs=http;obfs-host=a", and setPlugin then renames the plugin to "obfs-local".
            QStringList parts{plugin};
            if (plugin == QLatin1String("obfs")) {
                parts.append(QStringLiteral("obfs=") + childText(opts, "mode"));
                if (!childText(opts, "host").isEmpty())
                    parts.append(QStringLiteral("obfs-host=") + childText(opts, "host"));
            } else if (plugin == QLatin1String("v2ray-plugin")) {
                const QString mode = childText(opts, "mode");
                // websocket is the plugin's default mode, so it is not written out.
                if (!mode.isEmpty() && mode != QLatin1String("websocket"))
                    parts.append(QStringLiteral("mode=") + mode);
                if (readScalar(child(opts, "tls")).boolean)
                    parts.append(QStringLiteral("tls"));
                for (const char *key : {"host", "path"})
                    if (!childText(opts, key).isEmpty())
                        parts.append(QLatin1String(key) + QLatin1Char('=') + childText(opts, key));
                if (readScalar(child(opts, "mux")).boolean)
                    parts.append(QStringLiteral("mux=1"));
            }
            setPlugin(o, parts.join(QLatin1Char(';')));
        }
        if (auto multiplex = clashMultiplex(p))
            o["multiplex"] = *multiplex;
        // Returns before the transport step, so a network key on a shadowsocks proxy has no
        // effect. Multiplexing is therefore added here as well.
        return o;
    } else if (type == QLatin1String("hysteria2")) {
        const QString ports = p.text("ports");
        // The list goes to server_ports, while server_port keeps the single port or 443 from
        // above.
        if (!ports.isEmpty())
            o["server_ports"] = portRanges(ports);
        const std::optional<qint64> hop = p.whole("hop-interval");
        // The core reads a duration with a unit, so 30 is written as "30s". Zero, a negative
        // number or an unreadable value leaves the member out.
        if (hop && *hop > 0)
            o["hop_interval"] = QString::number(*hop).toStdString() + "s";
        if (auto up = mbps(p.text("up")))
            o["up_mbps"] = *up;
        if (auto down = mbps(p.text("down")))
            o["down_mbps"] = *down;
        o["password"] = str(p.text("password"));
        o["tls"] = clashTls(p, server);
        if (!p.text("obfs").isEmpty()) {
            Json obfs = Json::object();
            obfs["type"] = "salamander";
            obfs["password"] = str(p.text("obfs-password"));
            o["obfs"] = obfs;
        }
        return o;
    } else if (type == QLatin1String("tuic")) {
        o["uuid"] = str(p.text("uuid"));
        o["password"] = str(p.text("password"));
        o["tls"] = clashTls(p, server);
        const QString congestion = p.text("congestion-controller");
        if (!congestion.isEmpty())
            o["congestion_control"] = str(congestion);
        const QString relay = p.text("udp-relay-mode");
        if (!relay.isEmpty())
            o["udp_relay_mode"] = str(relay);
        if (p.isTrue("reduce-rtt"))
            o["zero_rtt_handshake"] = true;
        return o;
    } else {
        return std::nullopt;
    }
    // Reached by vmess, vless and trojan, whose protocol can run over another transport. None
    // leaves plain TCP.
    if (auto transport = clashTransport(p))
        o["transport"] = *transport;
    if (auto multiplex = clashMultiplex(p))
        o["multiplex"] = *multiplex;
    return o;
}

} // namespace

// Judges by the beginning of the text alone. Share links are external, and so are web addresses
// unless they begin with serviceBase and "/s/". Other text, a JSON or YAML document included,
// gives false.
bool ExternalConfig::isExternal(const QString &input, const QString &serviceBase)
{
    const QString text = trimText(input);
    if (looksLikeShareLink(text))
        return true;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return false;
    return !text.startsWith(serviceBase + QStringLiteral("/s/"));
}

// Tries the forms from the strictest to the loosest. A form that yields nothing lets the next one
// try, so a text that looks like Clash but holds no usable proxy is still read as a list of links.
OutboundList ExternalConfig::outboundsFromText(const QString &input)
{
    const QString text = trimText(input);
    if (text.isEmpty())
        return {};
    if (std::optional<OutboundList> fromJson = _jsonOutbounds(text))
        return *fromJson;
    if (_looksClash(text)) {
        OutboundList fromClash = _clashOutbounds(text);
        if (!fromClash.empty())
            return fromClash;
    }
    // Decoded text goes straight to the line loop and is not tried as JSON or Clash again. When
    // the text is not Base64, its own lines are used.
    const QString lines = _maybeBase64(text).value_or(text);
    OutboundList out;
    qsizetype start = 0;
    // The bound is <= so that a final line without a break is handled like the others: end stops
    // at size, start becomes size + 1 and the loop ends. Empty slices are harmless, since
    // parseLink gives none for them.
    while (start <= lines.size()) {
        qsizetype end = start;
        while (end < lines.size() && lines[end] != QLatin1Char('\n') && lines[end] != QLatin1Char('\r'))
            ++end;
        if (auto outbound = parseLink(lines.mid(start, end - start)))
            out.push_back(std::move(*outbound));
        // Steps over the \n of a \r\n pair, so that the pair counts as one break and not as two
        // with an empty line between them.
        if (end < lines.size() && lines[end] == QLatin1Char('\r') && end + 1 < lines.size() && lines[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return out;
}

ImportedOutbounds ExternalConfig::importText(const QString &text)
{
    // checkList takes one JSON array, so the outbounds are moved into an array for it and moved
    // out again one by one afterwards.
    OutboundObject list = OutboundObject::array();
    for (OutboundObject &o : outboundsFromText(text))
        list.push_back(std::move(o));
    ImportedOutbounds result;
    // The assembled list brings no DNS server of its own; the builder's local one is always there.
    result.dropped = OutboundCheck::checkList(list, {QStringLiteral("dns-local")});
    for (OutboundObject &o : list) {
        // The tags of the groups and of "direct" that the assembly adds are not the document's.
        const QString detour = o.contains("detour") && o["detour"].is_string()
                                   ? QString::fromStdString(o["detour"].get<std::string>())
                                   : QString();
        // buildOutbounds gives these three tags to outbounds of its own. A node that kept detour
        // "proxy" would go through the selector that lists the node itself, which is a loop, so
        // the member is removed.
        if (detour == QLatin1String("proxy") || detour == QLatin1String("auto") || detour == QLatin1String("direct"))
            o.erase("detour");
        result.outbounds.push_back(std::move(o));
    }
    return result;
}

// Gives none instead of an empty list when nothing usable is found, and outboundsFromText then
// goes on to the other forms. Entries that are not objects or have no text as type are skipped
// without failing the document.
std::optional<OutboundList> ExternalConfig::_jsonOutbounds(const QString &text)
{
    // A cheap test that keeps link lists and ordinary YAML away from the JSON parser. It relies on
    // the caller having trimmed the text.
    if (!text.startsWith(QLatin1Char('{')))
        return std::nullopt;
    Json doc;
    try {
        doc = parseLimited(text.toStdString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!doc.is_object())
        return std::nullopt;
    OutboundList kept;
    auto outbounds = doc.find("outbounds");
    if (outbounds != doc.end()) {
        if (!outbounds->is_array())
            return std::nullopt;
        for (Json &element : *outbounds) {
            if (!element.is_object())
                continue;
            auto type = element.find("type");
            if (type == element.end() || !type->is_string())
                continue;
            const std::string &t = type->get_ref<const std::string &>();
            if (std::none_of(std::begin(kJsonTypes), std::end(kJsonTypes), [&t](const char *k) { return t == k; }))
                continue;
            // t refers to the string inside element, so the move has to be the last use of both.
            // The array in doc keeps an emptied entry, which does not matter as doc is dropped on
            // return.
            kept.push_back(std::move(element));
        }
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

// Looks for a proxies key at the start of a line, so that the YAML parser is not run on other
// text. "  proxies :" counts; "my-proxies:" and "- proxies:" do not, because something other than
// white space comes before the word.
bool ExternalConfig::_looksClash(const QString &text)
{
    static const QLatin1String word("proxies");
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        // Only white space since the start of the text or since a line break.
        bool lineStart = false;
        // Walks backwards from the word. i == 0 is tested before text[i - 1] is read, so the walk
        // cannot leave the text, and the line break test comes before the white space test because
        // a line break is white space too.
        for (qsizetype i = at;; --i) {
            if (i == 0 || isLineBreak(text[i - 1])) {
                lineStart = true;
                break;
            }
            if (!isJsSpace(text[i - 1]))
                break;
        }
        // A hit in the wrong place does not end the search, since the word may occur in a comment
        // before the real key.
        if (!lineStart)
            continue;
        qsizetype j = at + word.size();
        while (j < text.size() && isJsSpace(text[j]))
            ++j;
        if (j < text.size() && text[j] == QLatin1Char(':'))
            return true;
    }
    return false;
}

OutboundList ExternalConfig::_clashOutbounds(const QString &text)
{
    OutboundList out;
    // Must be set before the first nodeText call, and child below already makes some. A text of
    // 1000 characters allows 4 * 1000 + 100000 = 104000 nodes. Setting it anew for each document
    // keeps one from using up the budget of the next.
    t_yamlBudget = 4 * qint64(text.size()) + 100000;
    try {
        const YAML::Node doc = YAML::Load(text.toStdString());
        if (!doc.IsMap())
            return out;
        const YAML::Node proxies = child(doc, "proxies");
        if (!proxies.IsSequence())
            return out;
        for (const YAML::Node &element : proxies) {
            // ClashProxy reads its node as pairs of key and value, so entries that are not maps
            // are left out before one is built.
            if (!element.IsMap())
                continue;
            if (auto outbound = clashToOutbound(ClashProxy(element)))
                out.push_back(std::move(*outbound));
        }
    } catch (const std::exception &) {
        // What was read before the error is kept.
    }
    return out;
}

// Gives the decoded text when the input is a Base64 list of links, else none. Errors from the
// decoder also end as none, so the caller can fall back to the text as it stands.
std::optional<QString> ExternalConfig::_maybeBase64(const QString &text)
{
    // White space is taken out first, because encoded lists may be wrapped into lines and
    // base64Bytes refuses line breaks.
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            compact.append(c);
    // A text that already shows "://" is a plain list of links and must not be decoded. Short
    // texts are refused because a word made of letters can be valid Base64 by chance.
    if (compact.contains(QLatin1String("://")) || compact.size() < 24)
        return std::nullopt;
    for (QChar c : std::as_const(compact)) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+'
                        || u == '/' || u == '_' || u == '=' || u == '-';
        if (!ok)
            return std::nullopt;
    }
    try {
        const QString decoded = _b64(compact);
        // Being valid Base64 proves little, so the result must also contain "://" before it
        // replaces the original text.
        if (decoded.contains(QLatin1String("://")))
            return decoded;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// Writes the final tags into the caller's list as well as into the result, so both name the
// servers alike. The result is a copy of that list followed by the selector, the urltest group and
// direct.
OutboundList ExternalConfig::buildOutbounds(OutboundList &outbounds, const QString &checkUrl)
{
    // The three added outbounds own these tags; an imported one with the same tag is renamed,
    // since the core refuses duplicate tags.
    std::set<QString> used = {QStringLiteral("proxy"), QStringLiteral("auto"), QStringLiteral("direct")};
    Json tags = Json::array();
    for (Json &outbound : outbounds) {
        QString base;
        // A missing, null or empty tag becomes "node", and a tag that is not a string is turned
        // into text first.
        if (const Json *tag = member(outbound, "tag"))
            base = jsonText(*tag);
        if (base.isEmpty())
            base = QStringLiteral("node");
        QString candidate = base;
        // Counts up from 2 until the name is free, and names given out earlier count as used. The
        // tags "a", "a", "a-2" become "a", "a-2" and "a-2-2"; an imported "proxy" becomes
        // "proxy-2".
        for (int n = 2; used.count(candidate); ++n)
            candidate = base + QLatin1Char('-') + QString::number(n);
        used.insert(candidate);
        tags.push_back(str(candidate));
        outbound["tag"] = str(candidate);
    }

    // Copied after the loop, so that the tags in the copy match the names listed in the two
    // groups.
    OutboundList assembled = outbounds;
    Json selector = Json::object();
    selector["type"] = "selector";
    selector["tag"] = "proxy";
    // "auto" joins a copy of the names, because urltest takes tags as its own members below and a
    // group must not contain itself.
    Json members = tags;
    members.push_back("auto");
    selector["outbounds"] = members;
    // The selector starts on the urltest group, so traffic takes the server that the test prefers
    // until another member is chosen.
    selector["default"] = "auto";
    assembled.push_back(selector);

    Json urltest = Json::object();
    urltest["type"] = "urltest";
    urltest["tag"] = "auto";
    urltest["outbounds"] = tags;
    urltest["url"] = str(checkUrl);
    urltest["interval"] = "3m0s";
    assembled.push_back(urltest);

    // direct is a member of neither group, so the selector cannot switch to it; it is reached by
    // its tag.
    Json direct = Json::object();
    direct["type"] = "direct";
    direct["tag"] = "direct";
    assembled.push_back(direct);
    return assembled;
}
