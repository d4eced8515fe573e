/*
 * Applies the rules that decide whether one proxy outbound can be used, after its keys and value
 * types have been settled. mendOrRefuse is the entry point: it normalizes the object, mends what
 * all types share, such as dial settings, server address, ports and TLS, and then runs the rules
 * of the single type. Each step edits the same object in place and throws Refused on the first
 * thing it cannot mend, so a caller that wants the original back must pass a copy, as mend does.
 * Later steps rely on earlier ones: they read values without checking types, because normalize has
 * already converted them.
 */
#include "data/outbound_rules.h"

#include "data/outbound_keys.h"

#include <QByteArray>

#include <algorithm>
#include <map>
#include <optional>

namespace OutboundCheck::detail {

namespace {

// Dial settings that describe the machine the configuration was written on (its interfaces,
// addresses, firewall marks) or mobile clients only; elsewhere they stop the start or every dial.
const char *const kMachineDial[] = {"bind_interface",
                                    "inet4_bind_address",
                                    "inet6_bind_address",
                                    "bind_address_no_port",
                                    "routing_mark",
                                    "reuse_addr",
                                    "netns",
                                    "network_strategy",
                                    "network_type",
                                    "fallback_network_type",
                                    "fallback_delay"};

// mendShadowsocks trims and lower-cases the method before it looks here, so entries must be in
// lower case.
const char *const kSsMethods[] = {"none",
                                  "aes-128-gcm",
                                  "aes-192-gcm",
                                  "aes-256-gcm",
                                  "chacha20-ietf-poly1305",
                                  "xchacha20-ietf-poly1305",
                                  "2022-blake3-aes-128-gcm",
                                  "2022-blake3-aes-256-gcm",
                                  "2022-blake3-chacha20-poly1305",
                                  "aes-128-ctr",
                                  "aes-192-ctr",
                                  "aes-256-ctr",
                                  "aes-128-cfb",
                                  "aes-192-cfb",
                                  "aes-256-cfb",
                                  "rc4-md5",
                                  "chacha20-ietf",
                                  "xchacha20"};
// Unlike the Shadowsocks method, the VMess value is not lower-cased before the lookup.
const char *const kVmessSecurity[] = {"auto", "none", "zero", "aes-128-cfb", "aes-128-gcm", "chacha20-poly1305"};

// Settings the 1.12 line does not read (it refuses the whole configuration over them) and that
// only tune a connection: they go. Those that decide whether a connection works refuse instead.
const char *const kNewerDialTuning[] = {"disable_tcp_keep_alive", "tcp_keep_alive", "tcp_keep_alive_interval"};
// These are the values allowed inside a domain_resolver object. The list includes "as_is", which
// mendDial does not carry over from the old dial field.
const char *const kDomainStrategies[] = {"as_is", "prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"};

// ---- rules ----------------------------------------------------------------------------------

// The forms the core's UUID reader takes, written in the canonical one; none for anything else
// (the core would turn such a text into a different identifier that never authenticates).
std::optional<QString> canonicalUuid(QString text)
{
    text = text.trimmed();
    // The prefix is nine characters long. It is removed before the braces, so "urn:uuid:{...}" is
    // read as well.
    if (text.startsWith(QLatin1String("urn:uuid:"), Qt::CaseInsensitive))
        text = text.mid(9);
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        text = text.mid(1, text.size() - 2);
    QString hex;
    if (text.size() == 36) {
        // The dashed form has 32 digits and four dashes, which must stand at these places. A dash
        // anywhere else is removed as well, leaves fewer than 32 digits and fails the length check
        // below.
        for (int i : {8, 13, 18, 23})
            if (text[i] != QLatin1Char('-'))
                return std::nullopt;
        hex = QString(text).remove(QLatin1Char('-'));
    } else if (text.size() == 32) {
        hex = text;
    }
    // Text of any other length left hex empty and is refused here. The length has to be tested
    // too, because isHex accepts empty text.
    if (hex.size() != 32 || !isHex(hex))
        return std::nullopt;
    hex = hex.toLower();
    // Puts the digits back into groups of 8, 4, 4, 4 and 12, so the 32-digit and braced forms end
    // up written like the dashed one.
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

void requireUuid(Json &o)
{
    // A missing uuid reads as empty text and is refused like a malformed one; a good one is stored
    // in its canonical form.
    const auto uuid = canonicalUuid(stringMemberOrEmpty(o, "uuid"));
    if (!uuid)
        refuse(QString::fromUtf8("идентификатор пользователя не является UUID"));
    o["uuid"] = str(*uuid);
}

void requirePassword(const Json &o)
{
    if (stringMemberOrEmpty(o, "password").isEmpty())
        refuse(QString::fromUtf8("не указан пароль"));
}

void requireTls(const Json &o)
{
    const auto tls = o.find("tls");
    // A tls object whose enabled member is absent or false counts as no TLS. mendOrRefuse calls
    // mendTls before any rule that asks this.
    if (tls == o.end() || !flag(*tls, "enabled"))
        refuse(QString::fromUtf8("протокол работает только с TLS"));
}

} // namespace

// Accepts the standard and the URL alphabet, with or without padding, by rewriting the text to the
// standard padded form. "YWI" gets one sign added, becomes "YWI=" and decodes to "ab". Empty text
// gives none, not an empty result, so callers need no separate check for it.
std::optional<QByteArray> decodeBase64Any(QString text)
{
    text = text.trimmed();
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.endsWith(QLatin1Char('=')))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        // Refuses spaces and padding signs inside the text, and guarantees that the Latin-1
        // conversion below loses no characters.
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'))
            return std::nullopt;
    }
    // A remainder of one character would need three padding signs, which is not valid Base64, and
    // the strict decoding below rejects it.
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

bool isHex(const QString &s)
{
    // Empty text passes, so a caller that needs digits must check the length itself.
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

// Expects an object that has been through normalize with kDial, so that keys have their exact
// names. It serves proxies through mendOrRefuse and direct outbounds through checkList.
void mendDial(Json &o)
{
    for (const char *key : kMachineDial)
        o.erase(key);
    for (const char *key : kNewerDialTuning)
        o.erase(key);
    // The dial-field strategy is refused by 1.13; the resolver option says the same.
    if (o.contains("domain_strategy")) {
        const QString strategy = stringMemberOrEmpty(o, "domain_strategy");
        o.erase("domain_strategy");
        // "as_is" is left out because it asks for no address preference; it and unknown values
        // simply disappear with the old key.
        const bool known = strategy == QLatin1String("prefer_ipv4") || strategy == QLatin1String("prefer_ipv6") ||
                           strategy == QLatin1String("ipv4_only") || strategy == QLatin1String("ipv6_only");
        // A resolver that is already there wins over the old field. Otherwise "prefer_ipv4" turns
        // into a domain_resolver with server "dns-local" and strategy "prefer_ipv4".
        if (known && !o.contains("domain_resolver")) {
            Json resolver = Json::object();
            resolver["server"] = "dns-local";
            resolver["strategy"] = str(strategy);
            o["domain_resolver"] = resolver;
        }
    }
    // The string form is just a server name and has no keys to check; whether the named server
    // exists is decided in checkList.
    if (o.contains("domain_resolver") && o["domain_resolver"].is_object()) {
        normalize(o["domain_resolver"], {&kResolver}, QStringLiteral("domain_resolver"));
        const QString strategy = stringMemberOrEmpty(o["domain_resolver"], "strategy");
        if (!strategy.isEmpty() && !oneOf(strategy, kDomainStrategies))
            badValue(QStringLiteral("domain_resolver.strategy"));
    }
}

namespace {

bool validPortRange(QString &range)
{
    // Rewrites the caller's text to the form with a colon: "20000-30000" becomes "20000:30000",
    // and a single "443" becomes "443:443".
    range = range.trimmed();
    range.replace(QLatin1Char('-'), QLatin1Char(':'));
    if (!range.contains(QLatin1Char(':')))
        range = range + QLatin1Char(':') + range;
    const QStringList ends = range.split(QLatin1Char(':'));
    // More than one separator, as in "1-2-3", gives too many parts and fails.
    if (ends.size() != 2)
        return false;
    bool okA = false;
    bool okB = false;
    const uint a = ends[0].toUInt(&okA);
    const uint b = ends[1].toUInt(&okB);
    // With a above 0, b at most 65535 and a not above b, both ends are valid ports. "500-400" is
    // refused, not swapped.
    return okA && okB && a > 0 && b <= 65535 && a <= b;
}

// SIP003 options ("key[=value];...", backslash escapes) as the core reads them at start.
std::optional<std::map<QString, QString>> pluginOptions(const QString &text)
{
    std::map<QString, QString> out;
    qsizetype i = 0;
    // Reads up to one of the end characters and leaves i standing on it. A backslash makes the
    // next character literal, so "\;" does not end a value; a backslash with nothing after it
    // gives none.
    auto token = [&text, &i](QLatin1String ends) -> std::optional<QString> {
        QString piece;
        for (; i < text.size() && !ends.contains(text[i]); ++i) {
            if (text[i] == QLatin1Char('\\') && ++i >= text.size())
                return std::nullopt;
            piece += text[i];
        }
        return piece;
    };
    while (i < text.size()) {
        const std::optional<QString> key = token(QLatin1String("=;"));
        // A key may not be empty, so ";;" and "=x" fail, while a single trailing semicolon is fine
        // because the loop has ended by then.
        if (!key || key->isEmpty())
            return std::nullopt;
        QString value;
        if (i < text.size() && text[i] == QLatin1Char('=')) {
            ++i;
            // Only a semicolon ends a value, so further "=" signs belong to it.
            const std::optional<QString> v = token(QLatin1String(";"));
            if (!v)
                return std::nullopt;
            value = *v;
        }
        // The first of several equal keys is kept. "tls;mode=quic" gives "tls" with empty text and
        // "mode" with "quic".
        out.emplace(*key, value);
        // Steps over the semicolon, or past the end after the last option.
        ++i;
    }
    return out;
}

void checkPluginOptions(const QString &plugin, const QString &text)
{
    const auto opts = pluginOptions(text);
    if (!opts)
        badValue(QStringLiteral("plugin_opts"));
    // The fallback applies only when the key is absent; a key written without a value gives empty
    // text.
    auto value = [&opts](const char *key, const char *fallback) {
        const auto it = opts->find(QLatin1String(key));
        return it == opts->end() ? QString::fromLatin1(fallback) : it->second;
    };
    auto has = [&opts](const char *key) { return opts->count(QLatin1String(key)) > 0; };
    if (plugin == QLatin1String("obfs-local")) {
        const QString mode = value("obfs", "http");
        if (mode != QLatin1String("http") && mode != QLatin1String("tls"))
            refuse(QString::fromUtf8("режим obfs %1 не поддерживается ядром").arg(quoted(mode)));
        return;
    }
    const QString mode = value("mode", "websocket");
    if (mode != QLatin1String("websocket") && mode != QLatin1String("quic"))
        refuse(QString::fromUtf8("режим v2ray-plugin %1 не поддерживается ядром").arg(quoted(mode)));
    // Only the presence of the tls key counts, whatever its value.
    if (mode == QLatin1String("quic") && !has("tls"))
        refuse(QString::fromUtf8("v2ray-plugin в режиме QUIC работает только с TLS"));
    if (has("cert"))
        refuse(QString::fromUtf8("v2ray-plugin ссылается на файл %1 другого компьютера").arg(quoted(value("cert", ""))));
    bool ok = true;
    // In WebSocket mode mux must be a whole number: "mux=0" passes, while a bare "mux" has empty
    // text and is refused. In QUIC mode it is not looked at.
    if (mode == QLatin1String("websocket") && has("mux"))
        value("mux", "").toInt(&ok);
    if (!ok)
        badValue(QStringLiteral("plugin_opts"));
}

void mendShadowsocks(Json &o)
{
    const QString method = stringMemberOrEmpty(o, "method").trimmed().toLower();
    // The check uses the cleaned method, but the message quotes it as the configuration wrote it.
    if (!oneOf(method, kSsMethods))
        refuse(QString::fromUtf8("шифр %1 не поддерживается ядром").arg(quoted(stringMemberOrEmpty(o, "method"))));
    o["method"] = str(method);
    if (method == QLatin1String("none"))
        return;
    requirePassword(o);
    if (method.startsWith(QLatin1String("2022-"))) {
        // The key length follows from the cipher: 16 bytes for the AES-128 variant and 32 for the
        // other two in the table.
        const int size = method == QLatin1String("2022-blake3-aes-128-gcm") ? 16 : 32;
        QStringList keys;
        // The password may hold several keys joined by colons, and each must have the full length.
        // An empty piece, as left by a trailing colon, does not decode and refuses the outbound.
        for (const QString &piece : stringMemberOrEmpty(o, "password").split(QLatin1Char(':'))) {
            const auto key = decodeBase64Any(piece);
            if (!key || key->size() != size)
                refuse(QString::fromUtf8("ключ Shadowsocks 2022 не подходит к шифру"));
            // Encoding again gives the standard alphabet with padding, whatever variant came in; a
            // 16-byte key always becomes 24 characters.
            keys.append(QString::fromLatin1(key->toBase64()));
        }
        o["password"] = str(keys.join(QLatin1Char(':')));
    }
    const QString plugin = stringMemberOrEmpty(o, "plugin");
    if (plugin.isEmpty()) {
        // Options without a plugin have nothing to apply to, so they go along with the empty name.
        o.erase("plugin");
        o.erase("plugin_opts");
    } else if (plugin != QLatin1String("obfs-local") && plugin != QLatin1String("v2ray-plugin")) {
        refuse(QString::fromUtf8("плагин %1 не поддерживается ядром").arg(quoted(plugin)));
    } else {
        checkPluginOptions(plugin, stringMemberOrEmpty(o, "plugin_opts"));
    }
}

void mendHysteria2(Json &o)
{
    requireTls(o);
    if (o.contains("obfs")) {
        normalize(o["obfs"], {&kObfs}, QStringLiteral("obfs"));
        const QString type = stringMemberOrEmpty(o["obfs"], "type");
        if (type.isEmpty())
            o.erase("obfs");
        else if (type != QLatin1String("salamander"))
            refuse(QString::fromUtf8("обфускация %1 не поддерживается ядром").arg(quoted(type)));
        else if (stringMemberOrEmpty(o["obfs"], "password").isEmpty())
            refuse(QString::fromUtf8("не указан пароль обфускации"));
    }
}

void mendPorts(Json &o, const QString &type)
{
    const bool hopping = type == QLatin1String("hysteria") || type == QLatin1String("hysteria2");
    if (hopping && o.contains("server_ports")) {
        Json &ports = o["server_ports"];
        Json out = Json::array();
        // The field may be one string or a list, and normalize has already made every item a
        // string. The result is a list in both cases, so "443" becomes ["443:443"].
        for (const Json &item : ports.is_array() ? ports : Json::array({ports})) {
            QString range = fromStd(item.get<std::string>());
            if (!validPortRange(range))
                badValue(QStringLiteral("server_ports"));
            out.push_back(str(range));
        }
        // An empty list counts as no list, and the single port is then required below.
        if (out.empty())
            o.erase("server_ports");
        else
            ports = out;
    }
    // A port range is enough by itself, so server_port may be missing here. For types without port
    // hopping it is always needed.
    if (hopping && o.contains("server_ports"))
        return;
    const auto port = o.find("server_port");
    // Port 0 passes normalize but cannot be dialled, so it is treated like a missing one.
    if (port == o.end() || port->get<qint64>() == 0)
        refuse(QString::fromUtf8("не указан порт сервера"));
}

void mendVless(Json &o)
{
    requireUuid(o);
    // Reads transport and tls, so it has to run after the steps in mendOrRefuse that mend them.
    const QString flow = stringMemberOrEmpty(o, "flow");
    if (flow.isEmpty()) {
        o.erase("flow");
    } else if (flow != QLatin1String("xtls-rprx-vision")) {
        refuse(QString::fromUtf8("поток %1 не поддерживается ядром").arg(quoted(flow)));
    } else if (o.contains("transport") || !o.contains("tls") || !flag(o["tls"], "enabled")) {
        // Vision works on plain TCP under TLS or Reality only; elsewhere it fails every connection.
        o.erase("flow");
    }
}

// An empty network means both to the writers of such lists; the core knows only tcp and udp.
void mendNetwork(Json &o)
{
    const auto it = o.find("network");
    if (it == o.end())
        return;
    Json kept = Json::array();
    // Keeps the shape of the field: ["tcp", ""] becomes ["tcp"], a plain "udp" stays a string, and
    // "" alone removes the key.
    for (const Json &n : it->is_array() ? *it : Json::array({*it}))
        if (!n.get<std::string>().empty())
            kept.push_back(n);
    if (kept.empty())
        o.erase("network");
    else
        *it = it->is_array() ? kept : kept.front();
}

void mendPacketEncoding(Json &o)
{
    const QString encoding = stringMemberOrEmpty(o, "packet_encoding");
    if (encoding.isEmpty())
        o.erase("packet_encoding");
    else if (encoding != QLatin1String("packetaddr") && encoding != QLatin1String("xudp"))
        badValue(QStringLiteral("packet_encoding"));
}

} // namespace

// The order of the steps is part of the contract: the type picks the key table, normalize fixes
// names and value types, the shared parts come next, and the rules of the type come last because
// they look at the mended result. A type without a branch at the end, such as http, has no rules
// beyond the shared ones.
void mendOrRefuse(Json &o)
{
    const QString type = stringMemberOrEmpty(o, "type");
    const auto keys = kTypeKeys.find(type.toStdString());
    if (keys == kTypeKeys.end())
        refuse(QString::fromUtf8("тип %1 не поддерживается").arg(quoted(type)));
    // Must come before normalize: the vless table has no encryption key, so the value would be
    // dropped there unnoticed and the outbound accepted.
    if (type == QLatin1String("vless") && !stringMemberOrEmpty(o, "encryption").isEmpty() &&
        stringMemberOrEmpty(o, "encryption") != QLatin1String("none"))
        refuse(QString::fromUtf8("шифрование VLESS %1 не поддерживается ядром")
                   .arg(quoted(stringMemberOrEmpty(o, "encryption"))));
    // The tables together form the full set of allowed keys at the top level. The empty path makes
    // error messages show the bare key name.
    normalize(o, {&kHead, &kServer, &keys->second, &kDial}, QString());
    mendDial(o);
    mendNetwork(o);
    QString server = stringMemberOrEmpty(o, "server").trimmed();
    // "[::1]" becomes "::1".
    if (server.startsWith(QLatin1Char('[')) && server.endsWith(QLatin1Char(']')))
        server = server.mid(1, server.size() - 2); // an IPv6 literal as a URI writes it
    if (server.isEmpty())
        refuse(QString::fromUtf8("не указан адрес сервера"));
    o["server"] = str(server);
    mendPorts(o, type);
    mendTls(o, type);
    mendTransport(o);
    mendMultiplex(o);
    // The boolean form has no inner keys, so only an object needs another pass.
    if (o.contains("udp_over_tcp") && o["udp_over_tcp"].is_object())
        normalize(o["udp_over_tcp"], {&kUdpOverTcp}, QStringLiteral("udp_over_tcp"));

    if (type == QLatin1String("vless")) {
        mendVless(o);
        mendPacketEncoding(o);
    } else if (type == QLatin1String("vmess")) {
        requireUuid(o);
        mendPacketEncoding(o);
        const QString security = stringMemberOrEmpty(o, "security");
        if (security.isEmpty())
            o.erase("security");
        else if (!oneOf(security, kVmessSecurity))
            refuse(QString::fromUtf8("шифрование VMess %1 не поддерживается ядром").arg(quoted(security)));
        // The integer kind allows negative numbers, so the lower bound is enforced here.
        if (o.contains("alter_id") && o["alter_id"].get<qint64>() < 0)
            badValue(QStringLiteral("alter_id"));
    } else if (type == QLatin1String("trojan")) {
        requirePassword(o);
    } else if (type == QLatin1String("shadowsocks")) {
        mendShadowsocks(o);
    } else if (type == QLatin1String("hysteria2")) {
        mendHysteria2(o);
    } else if (type == QLatin1String("hysteria")) {
        requireTls(o);
        // Each direction may be given as a number or as text, and one of the two is enough. A
        // number of 0 counts as not set.
        const bool up = o.value("up_mbps", qint64(0)) > 0 || !stringMemberOrEmpty(o, "up").isEmpty();
        const bool down = o.value("down_mbps", qint64(0)) > 0 || !stringMemberOrEmpty(o, "down").isEmpty();
        if (!up || !down)
            refuse(QString::fromUtf8("не заданы скорости up и down"));
        // The auth value must be Base64 and is checked only when given; auth_str is plain text and
        // is not checked.
        if (!stringMemberOrEmpty(o, "auth").isEmpty() && !decodeBase64Any(stringMemberOrEmpty(o, "auth")))
            badValue(QStringLiteral("auth"));
    } else if (type == QLatin1String("tuic")) {
        requireUuid(o);
        requireTls(o);
        // Both are the client's own choice: a value the core does not know falls back to its default.
        const QString cc = stringMemberOrEmpty(o, "congestion_control");
        // A missing value also gets here, and erasing an absent key does nothing.
        if (cc != QLatin1String("cubic") && cc != QLatin1String("new_reno") && cc != QLatin1String("bbr"))
            o.erase("congestion_control");
        const QString relay = stringMemberOrEmpty(o, "udp_relay_mode");
        // UDP over a stream replaces the relay mode; the core refuses both together.
        if ((relay != QLatin1String("native") && relay != QLatin1String("quic")) || flag(o, "udp_over_stream"))
            o.erase("udp_relay_mode");
    } else if (type == QLatin1String("shadowtls")) {
        requireTls(o);
        // Without a version the outbound is judged as version 1, which needs no password; versions
        // 2 and 3 do.
        const qint64 version = o.value("version", qint64(1));
        if (version < 1 || version > 3)
            badValue(QStringLiteral("version"));
        if (version > 1)
            requirePassword(o);
    } else if (type == QLatin1String("socks")) {
        // The version is text because of "4a"; a number 5 has already become "5" in normalize. An
        // absent version is accepted.
        const QString version = stringMemberOrEmpty(o, "version");
        if (!version.isEmpty() && version != QLatin1String("4") && version != QLatin1String("4a") &&
            version != QLatin1String("5"))
            badValue(QStringLiteral("version"));
    } else if (type == QLatin1String("anytls")) {
        requireTls(o);
        requirePassword(o);
    }
}

} // namespace OutboundCheck::detail
