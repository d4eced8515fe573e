// Clash YAML documents: their "proxies" list mapped to outbounds.
#include "data/external/clash_config.h"

#include "core/whole_number.h"
#include "data/external/outbound_parts.h"
#include "data/external/yaml_scalar.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

using namespace ExternalParts;
using namespace YamlScalar;

namespace {

// Counts U+2028 and U+2029 as line ends beside CR and LF. looksLikeClash() uses it to decide where
// a line starts.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029;
}

// One Clash proxy with its keys turned into text.
class ClashProxy {
public:
    // Keys go through nodeText(), so get() can look them up as text whatever scalar they were in
    // the YAML. When two keys give the same text, the later value stays.
    explicit ClashProxy(const YAML::Node &map)
    {
        for (const auto &entry : map)
            m_values[nodeText(entry.first)] = entry.second;
    }

    YAML::Node get(const char *key) const
    {
        // A missing key gives a default node, which yaml-cpp treats as null. Absent and null
        // therefore look the same to has(), text() and the callers that test for Kind::Null.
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
    // Only a value read as a boolean can be true; a whole number such as 1 gives false, as do null
    // and an absent key.
    bool isTrue(const char *key) const
    {
        const Scalar s = readScalar(get(key));
        return s.kind == Kind::Bool && s.boolean;
    }
    // A quoted number still counts, because text goes through parseInteger(): "8443" gives 8443
    // and "0x10" gives 16. Fractions, booleans and null give none.
    std::optional<qint64> whole(const char *key) const
    {
        const Scalar s = readScalar(get(key));
        if (s.kind == Kind::Int)
            return s.integer;
        if (s.kind == Kind::Text)
            return parseInteger(s.text);
        return std::nullopt;
    }

private:
    std::map<QString, YAML::Node> m_values;
};

// A list of texts, or one text, as a JSON list; none when absent or empty.
std::optional<Json> textList(const YAML::Node &node)
{
    Json list = Json::array();
    if (node.IsSequence()) {
        for (const YAML::Node &item : node)
            list.push_back(str(nodeText(item)));
    } else if (readScalar(node).kind != Kind::Null) {
        // Only a lone text is split at commas: "h2,http/1.1" gives two entries, while an item of a
        // YAML list stays whole even with a comma in it.
        for (const QString &piece : nodeText(node).split(QLatin1Char(','), Qt::SkipEmptyParts))
            list.push_back(str(piece.trimmed()));
    }
    if (list.empty())
        return std::nullopt;
    return list;
}

// Bandwidth as Clash writes it ("100", 100, "100 Mbps") in whole Mbps; none when unreadable.
std::optional<qint64> mbps(const QString &text)
{
    // The pattern is anchored at both ends, so a unit it does not know or a fraction fails the
    // whole match instead of yielding its leading digits: "100 Mbps" and "100m" give 100, "1 gbps"
    // and "1.5" give none.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)\\s*(mbps|m)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

// Builds the TLS block with TLS always enabled; whether a proxy gets one at all is decided in
// clashToOutbound(). Optional members are written only when the proxy sets them.
Json clashTls(const ClashProxy &p, const QString &server)
{
    Json tls = Json::object();
    tls["enabled"] = true;
    // The order of preference is servername, then sni, then the proxy's own address, so a proxy
    // that names neither still gets a server name.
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
    // Reality is switched on by the mere presence of the map. A missing public key or short id is
    // written as empty text, not left out.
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

// None means that the outbound gets no transport member, which is plain TCP. Every other network
// gives an object whose type is set, even one this function has no mapping for.
std::optional<Json> clashTransport(const ClashProxy &p)
{
    const QString network = p.text("network");
    Json t = Json::object();
    if (network == QLatin1String("ws")) {
        const YAML::Node opts = p.get("ws-opts");
        const YAML::Node path = child(opts, "path");
        // Clash has no network of its own for HTTP upgrade: it is "ws" with this flag set, so the
        // flag picks between two transport types of the core.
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
        // The httpupgrade transport takes the host in a member of its own, so Host is moved out of
        // the headers, and what remains is written only if there is something left. The ws
        // transport below keeps Host among its headers.
        if (upgrade) {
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
        // Empty and "0" both mean no early data, and then neither member is written. Otherwise the
        // header name falls back to Sec-WebSocket-Protocol, so that the data has a header to
        // travel in.
        if (!early.isEmpty() && early != QLatin1String("0")) {
            t["max_early_data"] = early.toLongLong();
            const QString name = childText(opts, "early-data-header-name");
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

// None when smux is absent, is no map or is not enabled, so the outbound gets no multiplex member
// at all.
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
    // Each pair is the Clash key and the core's key for the same limit. A limit that is not a
    // whole number is passed over, and the rest still count.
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

// The port as written: a number from 0 to 65535 as such, 443 when absent, anything else kept for
// the check to refuse.
Json clashPort(const ClashProxy &p)
{
    const YAML::Node v = p.get("port");
    const Scalar s = readScalar(v);
    if (s.kind == Kind::Null)
        return 443;
    if (s.kind == Kind::Int)
        return s.integer;
    // A whole-valued float is treated as an integer: 443.0 goes on as 443, while 443.5 stays a
    // float. The bounds come first because converting a double outside the range of qint64 is
    // undefined; NaN and the infinities fail them too and are kept as they are.
    if (s.kind == Kind::Float)
        return s.real > -1e15 && s.real < 1e15 && s.real == std::trunc(s.real)
                   ? portOrAsWritten(qint64(s.real), s.real)
                   : Json(s.real);
    // A quoted "443" becomes the number 443 through whole(). Text that is no number goes along as
    // written, so the later check has something to refuse.
    return portOrAsWritten(p.whole("port"), str(nodeText(v)));
}

// The name a proxy goes by: its own, or server and port.
QString clashName(const ClashProxy &p)
{
    const QString name = p.text("name");
    // Without a name and a server there is nothing to build a name from, so the result is empty
    // and read() labels the proxy by its position. A nameless proxy with server "host" and no port
    // becomes "host:443".
    if (!name.isEmpty() || p.text("server").isEmpty())
        return name;
    const Json port = clashPort(p);
    return p.text("server") + QLatin1Char(':') + (port.is_number() ? scalarTextNullEmpty(port) : p.text("port"));
}

// Keep this list in step with the branches of clashToOutbound(). A type listed here without a
// branch there would pass unusable() and then give no outbound, so read() would report it neither
// as a server nor as dropped.
const char *const kClashTypes[] = {"vmess", "vless", "trojan", "ss", "shadowsocks", "hysteria2", "tuic"};

// Why the proxy gives no outbound; none when it gives one.
std::optional<QString> unusable(const ClashProxy &p)
{
    // Only the first reason found is reported: a missing type, then an unsupported one, then a
    // missing server. Types are compared case-sensitively.
    const QString type = p.text("type");
    if (type.isEmpty())
        return noTypeText();
    if (std::none_of(std::begin(kClashTypes), std::end(kClashTypes),
                     [&type](const char *k) { return type == QLatin1String(k); }))
        return unsupportedTypeText(type);
    if (p.text("server").isEmpty())
        return QString::fromUtf8("не указан адрес сервера");
    return std::nullopt;
}

// A proxy that unusable() lets through, as an outbound.
std::optional<Json> clashToOutbound(const ClashProxy &p)
{
    // Each branch fills in what its protocol needs. Shadowsocks, hysteria2 and tuic return from
    // their own branch; vmess, vless and trojan go on to the shared transport and multiplex steps
    // at the end.
    const QString type = p.text("type");
    const QString server = p.text("server");
    const QString name = clashName(p);
    const bool tlsWanted = p.isTrue("tls") || type == QLatin1String("trojan") || type == QLatin1String("hysteria2") ||
                           type == QLatin1String("tuic");

    Json o = Json::object();
    const bool shadowsocks = type == QLatin1String("ss") || type == QLatin1String("shadowsocks");
    o["type"] = str(shadowsocks ? QStringLiteral("shadowsocks") : type);
    o["tag"] = str(name);
    o["server"] = str(server);
    o["server_port"] = clashPort(p);
    if (type == QLatin1String("vmess")) {
        o["uuid"] = str(p.text("uuid"));
        o["alter_id"] = p.whole("alterId").value_or(0);
        // The fallback in text() covers an absent or null cipher; the second test covers one that
        // is present but empty. Both end up as "auto".
        QString cipher = p.text("cipher", QStringLiteral("auto"));
        o["security"] = str(cipher.isEmpty() ? QStringLiteral("auto") : cipher);
        if (tlsWanted)
            o["tls"] = clashTls(p, server);
    } else if (type == QLatin1String("vless")) {
        o["uuid"] = str(p.text("uuid"));
        const QString flow = p.text("flow");
        if (!flow.isEmpty())
            o["flow"] = str(flow);
        const QString encryption = p.text("encryption");
        // "none" is the ordinary VLESS setting and is left out. Any other value is carried over,
        // so that it is not silently lost.
        if (!encryption.isEmpty() && encryption != QLatin1String("none"))
            o["encryption"] = str(encryption);
        // Reality works inside the TLS block, so reality-opts brings that block in even when the
        // proxy does not say "tls: true".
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
            // The plugin name comes first and its options follow, joined by semicolons. For obfs
            // with mode "http" and host "h", setPlugin() gets "obfs;obfs=http;obfs-host=h".
            QStringList parts{plugin};
            if (plugin == QLatin1String("obfs")) {
                parts.append(QStringLiteral("obfs=") + childText(opts, "mode"));
                if (!childText(opts, "host").isEmpty())
                    parts.append(QStringLiteral("obfs-host=") + childText(opts, "host"));
            } else if (plugin == QLatin1String("v2ray-plugin")) {
                const QString mode = childText(opts, "mode");
                // Websocket is the plugin's default mode, so only another mode is spelled out.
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
        // Multiplex is added here because this branch returns before the shared steps. The network
        // key is thus not read for Shadowsocks, and no transport is written.
        if (auto multiplex = clashMultiplex(p))
            o["multiplex"] = *multiplex;
        return o;
    } else if (type == QLatin1String("hysteria2")) {
        const QString ports = p.text("ports");
        if (!ports.isEmpty())
            o["server_ports"] = portRanges(ports);
        const std::optional<qint64> hop = p.whole("hop-interval");
        // The core reads the interval as a duration with a unit, so 30 becomes "30s". Zero, a
        // negative number or an unreadable value leaves the member out.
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
    // Only vmess, vless and trojan get this far.
    if (auto transport = clashTransport(p))
        o["transport"] = *transport;
    if (auto multiplex = clashMultiplex(p))
        o["multiplex"] = *multiplex;
    return o;
}

} // namespace

bool ClashConfig::looksLikeClash(const QString &text)
{
    static const QLatin1String word("proxies");
    // Tries each occurrence of the word until one is a key at the start of a line. In "# proxies"
    // followed by a line "proxies:", the first is turned down because of the "#" and the second is
    // accepted.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        // Only white space since the start of the text or since a line break.
        bool lineStart = false;
        for (qsizetype i = at;; --i) {
            // The test for the start of the text must come first, as it keeps text[i - 1] within
            // bounds. Indentation is stepped over, and any other character ends the walk with
            // lineStart still false.
            if (i == 0 || isLineBreak(text[i - 1])) {
                lineStart = true;
                break;
            }
            if (!isJsSpace(text[i - 1]))
                break;
        }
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

// There are three outcomes: outbounds with the proxies left out beside them; nothing at all, after
// which ExternalConfig::readText() tries the text as share links; or a single entry refusing the
// whole text, which stops readText() from trying further.
ImportedOutbounds ClashConfig::read(const QString &text)
{
    ImportedOutbounds out;
    YAML::Node doc;
    try {
        doc = YAML::Load(text.toStdString());
    } catch (const std::exception &) {
        return out; // not YAML
    }
    // Anchors let a short document unfold into a huge one, so the text taken from it is limited in
    // proportion to its length: 1000 characters allow 4 * 1000 + 100000 = 104000. The budget is
    // set anew for each document, before anything is read from its nodes.
    setTextBudget(4 * qint64(text.size()) + 100000);
    try {
        if (!doc.IsMap())
            return out;
        const YAML::Node proxies = child(doc, "proxies");
        if (!proxies.IsSequence())
            return out;
        size_t index = 0;
        for (const YAML::Node &element : proxies) {
            // The index moves on for every element, dropped ones included, so the label gives the
            // true position in the list, counted from 0.
            const QString where = QStringLiteral("proxies[%1]").arg(index++);
            if (!element.IsMap()) {
                out.dropped.append({where, badServerText()});
                continue;
            }
            const ClashProxy proxy(element);
            if (std::optional<QString> reason = unusable(proxy)) {
                const QString name = clashName(proxy);
                out.dropped.append({name.isEmpty() ? where : name, *reason});
            } else if (std::optional<Json> outbound = clashToOutbound(proxy)) {
                out.outbounds.push_back(std::move(*outbound));
            }
        }
    } catch (const BudgetSpent &) {
        // Part of a list would be a list the provider never wrote; the whole document goes.
        out.outbounds.clear();
        // The true at the end marks the refusal as one of the whole text, and the empty name shows
        // that it belongs to no single proxy.
        out.dropped = {{QString(), QString::fromUtf8("якоря YAML разворачиваются в слишком большой документ"), 0, true}};
        return out;
    }
    if (out.outbounds.empty())
        out.dropped.clear(); // read as something else then
    return out;
}
