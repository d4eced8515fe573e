// Share links (vless://, vmess://, trojan://, ss://, hysteria2://, tuic://) to outbounds.
#include "data/external/share_links.h"

#include "data/external/external_config.h"

#include "core/whole_number.h"
#include "data/external/link_uri.h"
#include "data/external/outbound_parts.h"
#include "data/json_bounded.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

using namespace ExternalParts;
using namespace LinkUri;

namespace {

// Each scheme here needs its own branch in readLink: the last branch there takes whatever is left
// as TUIC, so a scheme added only to this list would be read as a TUIC link.
const char *const kSchemes[] = {"vless://", "vmess://", "trojan://", "ss://", "hysteria2://", "hy2://", "tuic://"};

// The pieces are neither trimmed nor dropped when empty: "h2,http/1.1" gives ["h2", "http/1.1"].
Json splitList(const QString &text)
{
    Json list = Json::array();
    for (const QString &piece : text.split(QLatin1Char(',')))
        list.push_back(str(piece));
    return list;
}

bool isYes(const std::optional<QString> &v)
{
    // A missing value equals neither text and so means no. The comparison is case-sensitive.
    return v == QStringLiteral("1") || v == QStringLiteral("true");
}

// TLS settings from the query of a link, or none when `security` names no kind of TLS. The caller
// chooses the default for `security`, because it differs between protocols.
std::optional<Json> linkTls(const Link &link, const QString &security, const QString &host)
{
    if (security != QLatin1String("tls") && security != QLatin1String("reality") && security != QLatin1String("xtls"))
        return std::nullopt;
    Json tls = Json::object();
    tls["enabled"] = true;
    // The name comes from "sni", then the "host" query, then the server's own address. Presence
    // alone decides, so an empty "sni" still wins over the others.
    tls["server_name"] = str(link.q("sni").value_or(link.qOr("host", host)));
    if (link.qFilled("fp")) {
        Json utls = Json::object();
        utls["enabled"] = true;
        utls["fingerprint"] = str(*link.q("fp"));
        tls["utls"] = utls;
    }
    if (security == QLatin1String("reality")) {
        Json reality = Json::object();
        reality["enabled"] = true;
        // A missing key or short id is written as an empty string, so the reality object has both
        // members in either case.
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

// Transport settings from a link's query; none stands for plain TCP. Only the query of `link` is
// read, which lets the VMess JSON reader pass a Link that it filled by hand.
std::optional<Json> linkTransport(const QString &type, const Link &link)
{
    const QString slash = QStringLiteral("/");
    Json t = Json::object();
    if (type == QLatin1String("ws")) {
        t["type"] = "ws";
        t["path"] = str(link.qOr("path", slash));
        // The headers object is written even without a host, and is then empty.
        Json headers = Json::object();
        if (link.qFilled("host"))
            headers["Host"] = str(*link.q("host"));
        t["headers"] = headers;
        return t;
    }
    if (type == QLatin1String("grpc")) {
        t["type"] = "grpc";
        // The service name falls back to "path", and then to an empty name.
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
        // This transport takes a list of hosts, unlike httpupgrade above, which takes a single
        // text.
        if (link.qFilled("host"))
            t["host"] = Json::array({str(*link.q("host"))});
        return t;
    }
    if (type == QLatin1String("quic")) {
        t["type"] = "quic";
        return t;
    }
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

Json head(const char *type, const QString &tag, const QString &server, const Json &port)
{
    // The object keeps the order of insertion, so these four members come first in each outbound
    // built from here.
    Json o = Json::object();
    o["type"] = type;
    o["tag"] = str(tag);
    o["server"] = str(server);
    o["server_port"] = port;
    return o;
}

// A whole number from a JSON value that may be a number or text: 443, 443.0 and "443" are
// candidates alike, while 443.5, booleans and null give none.
std::optional<qint64> jsonWhole(const Json &v)
{
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_unsigned())
        return qint64(v.get<quint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bounds keep the cast to qint64 within range, and NaN fails both comparisons.
        if (d > -1e15 && d < 1e15 && d == std::trunc(d))
            return qint64(d);
        return std::nullopt;
    }
    if (v.is_string())
        return parseInteger(QString::fromStdString(v.get<std::string>()));
    return std::nullopt;
}

Json serverPort(const Link &link)
{
    if (link.portValid())
        return link.port < 0 ? 443 : link.port;
    if (std::optional<qint64> n = wholeNumber(link.portText, 10))
        return *n;
    return str(link.portText);
}

// What may stand before a link without being part of it: anything but printable ASCII, such as
// white space, control characters, the replacement characters of broken UTF-8 or a byte-order
// mark read as Latin-1. A letter or a slash there belongs to another scheme or to an address.
qsizetype skipJunk(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i].unicode() <= 0x20 || text[i].unicode() >= 0x7F))
        ++i;
    return i;
}

// Where the share link of a known scheme starts in the text; none when it has none.
std::optional<qsizetype> linkStart(const QString &text)
{
    const qsizetype start = skipJunk(text);
    const QStringView rest = QStringView(text).mid(start);
    for (const char *scheme : kSchemes)
        if (rest.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return start;
    return std::nullopt;
}

bool isSchemeChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '-' ||
           u == '.';
}

// Why a line that starts with no known scheme gives no server.
QString unknownLinkReason(const QString &text)
{
    const qsizetype start = skipJunk(text);
    const qsizetype end = text.indexOf(QLatin1String("://"), start);
    // Here end is -1 when there is no "://", and equals start when nothing precedes it; both give
    // an empty scheme.
    const QString scheme = end > start ? text.mid(start, end - start) : QString();
    if (!scheme.isEmpty() && std::all_of(scheme.cbegin(), scheme.cend(), isSchemeChar))
        return QString::fromUtf8("схема %1 не поддерживается").arg(quoted(scheme));
    return QString::fromUtf8("не является ссылкой на сервер");
}

// The name a line gives after "#", for naming a line that gives no server.
QString lineName(const QString &text)
{
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return QString();
    // A broken escape gives an empty name instead of an error, because the line already has a
    // reason for being left out.
    return percentDecodeStrict(QStringView(text).mid(hash + 1)).value_or(QString()).trimmed();
}

} // namespace

bool ShareLinks::looksLikeShareLink(const QString &text)
{
    // Only the beginning is looked at, so a link found here can still fail in readLink.
    return linkStart(text).has_value();
}

// Finds the scheme, hands the link to the reader for its protocol and turns what that throws into
// a reason. The result holds either an outbound, or a reason with the name the line gave itself,
// if it has one.
ShareLinks::LinkReading ShareLinks::readLink(const QString &line)
{
    const QString whole = trimText(line);
    LinkReading out;
    const std::optional<qsizetype> start = linkStart(whole);
    if (!start) {
        out.reason = unknownLinkReason(whole);
        out.name = lineName(whole);
        return out;
    }
    // Leading junk is removed so that the link begins with its scheme: ss and vmess cut the scheme
    // off by its fixed length.
    const QString text = whole.mid(*start);
    auto is = [&text](const char *scheme) { return text.startsWith(QLatin1String(scheme), Qt::CaseInsensitive); };
    try {
        if (is("vless://"))
            out.outbound = vless(text);
        else if (is("vmess://"))
            out.outbound = vmess(text);
        else if (is("trojan://"))
            out.outbound = trojan(text);
        else if (is("ss://"))
            out.outbound = ss(text);
        else if (is("hysteria2://") || is("hy2://"))
            out.outbound = hysteria2(text);
        else
            out.outbound = tuic(text);
        return out;
    } catch (const LinkError &e) {
        out.reason = QString::fromUtf8(e.what());
    } catch (const std::exception &) {
        out.reason = QString::fromUtf8("неверная ссылка");
    }
    out.name = lineName(text);
    return out;
}

std::optional<OutboundObject> ShareLinks::parseLink(const QString &line)
{
    // The reason for a failure is discarded here; a caller that needs it uses readLink.
    std::optional<OutboundObject> mapped = readLink(line).outbound;
    if (mapped) {
        // mend works on a copy, which replaces the mapping only when mend reports nothing.
        // Otherwise the outbound is returned as the link described it, without partial changes.
        OutboundObject copy = *mapped;
        if (!OutboundCheck::mend(copy))
            mapped = std::move(copy);
    }
    return mapped;
}

namespace {

// TLS and transport of the VLESS link and of the VMess link in the same shape.
void addTlsAndTransport(Json &o, const Link &link)
{
    // Without a "security" query there is no TLS. Trojan links default to TLS instead, which is
    // why trojan does not use this function.
    if (auto tls = linkTls(link, link.qOr("security", QStringLiteral("none")), link.host))
        o["tls"] = *tls;
    if (auto transport = linkTransport(link.qOr("type", QStringLiteral("tcp")), link))
        o["transport"] = *transport;
}

// vmess://UUID@HOST:PORT?type=...&security=...&encryption=...#NAME, the form newer clients share:
// AEAD only, so no alter id; "encryption" is the VMess cipher.
Json vmessUri(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("vmess", linkTag(link), link.host, serverPort(link));
    o["uuid"] = str(link.userInfo);
    o["alter_id"] = 0;
    // In the outbound "security" is the cipher, whereas in the link's query it selects the kind of
    // TLS and is read by addTlsAndTransport. The two must not be exchanged.
    o["security"] = str(link.qFilled("encryption") ? *link.q("encryption") : QStringLiteral("auto"));
    addTlsAndTransport(o, link);
    return o;
}

} // namespace

OutboundObject ShareLinks::vless(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("vless", linkTag(link), link.host, serverPort(link));
    o["uuid"] = str(link.userInfo);
    // An empty "flow=" is treated as absent, so no empty flow reaches the outbound.
    if (link.qFilled("flow"))
        o["flow"] = str(*link.q("flow"));
    // VLESS encryption other than "none" is a newer protocol the core lacks; kept for the check.
    if (link.qFilled("encryption") && link.q("encryption") != QStringLiteral("none"))
        o["encryption"] = str(*link.q("encryption"));
    addTlsAndTransport(o, link);
    return o;
}

OutboundObject ShareLinks::trojan(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("trojan", linkTag(link), link.host, serverPort(link));
    // The password is decoded only after the link has been split, so an escaped "@" cannot end the
    // user info early: "p%40ss" becomes "p@ss". A broken escape refuses the whole link.
    o["password"] = str(percentDecodeOrThrow(link.userInfo));
    // Reality keeps its own settings; every other word but "none" means TLS.
    QString security = link.qOr("security", QStringLiteral("tls"));
    // Even an empty "security=" becomes TLS here, since only the two words tested leave the value
    // alone.
    if (security != QLatin1String("none") && security != QLatin1String("reality"))
        security = QStringLiteral("tls");
    if (auto tls = linkTls(link, security, link.host))
        o["tls"] = *tls;
    if (auto transport = linkTransport(link.qOr("type", QStringLiteral("tcp")), link))
        o["transport"] = *transport;
    return o;
}

OutboundObject ShareLinks::hysteria2(const QString &original)
{
    // Port hopping: "host:443,20000-30000" in the address or an "mport" query. The first port
    // stands in the address for the URI reader; the whole list becomes server_ports.
    QString text = original;
    QString hopping;
    {
        // The caller has already matched the scheme, so "://" is present and the search cannot
        // fail.
        const qsizetype start = text.indexOf(QLatin1String("://")) + 3;
        qsizetype end = start;
        while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char('?') &&
               text[end] != QLatin1Char('#'))
            ++end;
        const QString authority = text.mid(start, end - start);
        // Without an "@" the search gives -1, and adding 1 makes the host start at 0.
        const qsizetype hostStart = authority.lastIndexOf(QLatin1Char('@')) + 1;
        const qsizetype bracket = authority.indexOf(QLatin1Char(']'), hostStart);
        // Searching from the closing bracket skips the colons inside an IPv6 address.
        const qsizetype colon = authority.indexOf(QLatin1Char(':'), bracket >= 0 ? bracket : hostStart);
        if (colon >= 0) {
            const QString ports = authority.mid(colon + 1);
            if (ports.contains(QLatin1Char(',')) || ports.contains(QLatin1Char('-'))) {
                hopping = ports;
                qsizetype digits = 0;
                while (digits < ports.size() && ports[digits].isDigit())
                    ++digits;
                text.replace(start + colon + 1, ports.size(), ports.left(digits));
            }
        }
    }
    const Link link = splitLink(text);
    // A filled "mport" wins over a list found in the address.
    if (link.qFilled("mport"))
        hopping = *link.q("mport");
    Json o = head("hysteria2", linkTag(link), link.host, serverPort(link));
    if (!hopping.isEmpty())
        o["server_ports"] = portRanges(hopping);
    o["password"] = str(percentDecodeOrThrow(link.userInfo));
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = str(link.qOr("sni", link.host));
    if (link.q("insecure") == QStringLiteral("1"))
        tls["insecure"] = true;
    o["tls"] = tls;
    // Any other obfs value is ignored; this one matches in any case.
    if (link.qOr("obfs", QString()).toLower() == QLatin1String("salamander")) {
        Json obfs = Json::object();
        obfs["type"] = "salamander";
        obfs["password"] = str(link.qOr("obfs-password", QString()));
        o["obfs"] = obfs;
    }
    return o;
}

OutboundObject ShareLinks::tuic(const QString &text)
{
    const Link link = splitLink(text);
    Json o = head("tuic", linkTag(link), link.host, serverPort(link));
    // The split comes before the decoding, so an escaped colon does not separate. An empty user
    // info still gives one empty piece, which keeps first() valid.
    const QStringList pieces = link.userInfo.split(QLatin1Char(':'));
    o["uuid"] = str(percentDecodeOrThrow(pieces.first()));
    // Only the first colon separates: "id:a:b" gives the uuid "id" and the password "a:b".
    o["password"] = str(pieces.size() > 1 ? percentDecodeOrThrow(pieces.mid(1).join(QLatin1Char(':'))) : QString());
    if (link.qFilled("congestion_control"))
        o["congestion_control"] = str(*link.q("congestion_control"));
    // TLS is enabled for each TUIC link, whatever its query says.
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

// Reads both Shadowsocks forms: method and password before an "@", in Base64 or plain, and the
// older form where everything up to the query or name is one Base64 text. It does its own cutting,
// because splitLink expects a readable address.
OutboundObject ShareLinks::ss(const QString &link)
{
    QString text = link.mid(5);
    QString name;
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        // Unlike in linkTag, a broken escape in the name throws and refuses the whole link.
        name = percentDecodeOrThrow(QStringView(text).mid(hash + 1));
        text.truncate(hash);
    }
    QString plugin;
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question >= 0) {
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
        // Base64 contains no colon, so a colon shows plain text. "YWVzLTEyOC1nY206cHc" has none
        // and decodes to "aes-128-gcm:pw".
        userInfo = raw.contains(QLatin1Char(':')) ? raw : base64Text(raw);
        hostPort = text.mid(at + 1);
    } else {
        // Nothing is cut at "/" before this point, because "/" is also a Base64 character.
        const QString decoded = base64Text(text);
        const qsizetype innerAt = decoded.lastIndexOf(QLatin1Char('@'));
        if (innerAt < 0)
            throw LinkError("неверная ссылка Shadowsocks");
        userInfo = decoded.left(innerAt);
        hostPort = decoded.mid(innerAt + 1);
    }
    // The plugin query of the standard form comes after a "/" that ends host and port.
    const qsizetype slash = hostPort.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        hostPort.truncate(slash);

    const qsizetype methodEnd = userInfo.indexOf(QLatin1Char(':'));
    const qsizetype portStart = hostPort.lastIndexOf(QLatin1Char(':'));
    // A port is required here: host and port without a colon are refused, with no default of 443
    // as in the other links.
    if (methodEnd < 0 || portStart < 0)
        throw LinkError("неверная ссылка Shadowsocks");
    const QString host = hostPort.left(portStart);
    const QString portText = hostPort.mid(portStart + 1);
    const std::optional<qint64> whole = parseInteger(portText);
    const Json port = whole ? Json(*whole) : str(portText);

    Json o = Json::object();
    o["type"] = "shadowsocks";
    o["tag"] = str(name.isEmpty() ? host + QLatin1Char(':') + (whole ? QString::number(*whole) : portText) : name);
    o["server"] = str(host);
    o["server_port"] = port;
    // The first colon ends the method, so the password may contain more of them: "m:a:b" gives the
    // password "a:b".
    o["method"] = str(userInfo.left(methodEnd));
    o["password"] = str(userInfo.mid(methodEnd + 1));
    setPlugin(o, plugin);
    return o;
}

OutboundObject ShareLinks::vmess(const QString &link)
{
    const QString body = link.mid(8).trimmed();
    // Base64 has no "@"; the other form has one before its query and name.
    qsizetype authorityEnd = body.size();
    for (QChar stop : {QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype at = body.indexOf(stop); at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    // vmessUri gets the whole link rather than the body, because splitLink needs the scheme.
    if (QStringView(body).left(authorityEnd).contains(QLatin1Char('@')))
        return vmessUri(link);

    Json j;
    try {
        const QByteArray bytes = base64Bytes(body);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString payload = decoder(bytes);
        // Malformed UTF-8 leaves j null, as does a failed decoding or parsing, so all of these end
        // in the same refusal below.
        if (!decoder.hasError())
            j = parseBoundedJson(payload.toStdString());
    } catch (const std::exception &) {
        // Not base64 JSON: the checks below treat it as no document.
    }
    if (!j.is_object())
        throw LinkError("неверное описание сервера VMess");
    // Numbers and booleans are read as text, since such documents write a field as 443 or "443"
    // alike. A null member counts as absent, so the defaults below apply to it.
    auto text = [&j](const char *key) -> std::optional<QString> {
        const Json *v = member(j, key);
        return v ? std::optional<QString>(scalarTextNullEmpty(*v)) : std::nullopt;
    };

    const QString add = text("add").value_or(QString());
    const Json *portValue = member(j, "port");
    Json o = Json::object();
    o["type"] = "vmess";
    o["tag"] = str(text("ps").value_or(add + QLatin1Char(':') + text("port").value_or(QString())));
    o["server"] = str(add);
    // Only an absent or null port becomes 443. "8443" becomes the number 8443, and 70000 is kept
    // as written for the check.
    o["server_port"] = portValue ? portOrAsWritten(jsonWhole(*portValue), *portValue) : Json(443);
    o["uuid"] = str(text("id").value_or(QString()));
    const Json *aid = member(j, "aid");
    // An alter id that is absent or not a whole number becomes 0, unlike a bad port, which is
    // kept.
    o["alter_id"] = (aid ? jsonWhole(*aid) : std::nullopt).value_or(0);
    o["security"] = str(text("scy").value_or(QStringLiteral("auto")));
    if (text("tls") == QStringLiteral("tls")) {
        Json tls = Json::object();
        tls["enabled"] = true;
        // The same order as in linkTls: "sni", then "host", then the server address.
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
    // A Link that holds only a query lets linkTransport serve this form as well; its remaining
    // fields are never read there.
    Link query;
    query.query[QStringLiteral("path")] = text("path").value_or(QStringLiteral("/"));
    query.query[QStringLiteral("host")] = text("host").value_or(QString());
    // "path" goes in twice because its default differs: "/" for the transports with a path, empty
    // for the gRPC service name.
    query.query[QStringLiteral("serviceName")] = text("path").value_or(QString());
    // In this document "type" is the header type and "net" the transport, so "net" tcp with "type"
    // http gives the "tcp-http" transport.
    query.query[QStringLiteral("headerType")] = text("type").value_or(QString());
    if (auto transport = linkTransport(net, query))
        o["transport"] = *transport;
    return o;
}

QString ShareLinks::base64Text(const QString &text)
{
    // Malformed UTF-8 becomes replacement characters here instead of an error, while the strict
    // decoder in vmess refuses it.
    return QString::fromUtf8(base64Bytes(text));
}
