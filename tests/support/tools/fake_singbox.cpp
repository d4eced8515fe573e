// Stand-in for the sing-box core: `fake_singbox run -c FILE`.
//
// It checks the configuration it is given against the shape the client's builder writes and
// against what every supported real core (1.12 to 1.14) refuses at start: unknown keys of each
// outbound, its TLS, transport and multiplex settings, and the per-protocol start-up checks. What
// only some of those versions refuse passes, so that a refusal here is always the real cores'
// too. A few settings the real core accepts but that never carry traffic are refused as well
// ("never carries traffic"), so that tests catch them. A
// refusal names "outbound[i]" and the reason, on standard error with exit status 1. Otherwise it serves
// the mixed inbound as a real HTTP proxy (CONNECT and absolute-form requests), forwarding
// straight to the target, and the control API's GET /connections with the bytes really moved.
// The control API demands the configuration's secret like the real core (401 without it). It
// ends with status 0 on SIGTERM or SIGINT.
//
// The control API also answers GET /proxies/{tag}/delay?url=URL&timeout=MS like the real core:
// it connects to that outbound's server, then requests URL through its own mixed inbound, and
// answers {"delay":ms}, 503 when either step fails or URL is plain HTTP, 504 after MS, 404 for an
// unknown tag.
//
// FAKE_SINGBOX_MODE, a comma-separated list:
//   refuse           exit 1 at once, after the configuration check
//   never-ready      the proxy answers every request with 502
//   exit-after=N     exit 3 by itself after N seconds (fractions allowed)
//   no-upload-total  the control API leaves out "uploadTotal"
//   check-refuse     `check` refuses the configuration, in colour like the real core
//   no-version       `version` fails without naming a version
//   crash            dies of SIGKILL at once, whatever it is asked
//
// `fake_singbox version` answers like the real core ("sing-box version ..."); `fake_singbox check
// -c FILE` runs the configuration check alone and ends with status 0 when it passes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using Json = nlohmann::ordered_json;

namespace {

// Both totals run for the life of the process and feed GET /connections. They grow in
// ProxySession's forwardDown and forwardUp, so replies the proxy writes itself, such as a 502 or
// the "200 Connection established" line, are not counted.
qint64 g_down = 0; // bytes sent back to proxy clients
qint64 g_up = 0;   // bytes forwarded to targets
// Filled by checkConfig and read by serveApi for each request.
QByteArray g_secret; // of the control API; empty: none asked
// Index 0 is the read end the event loop watches, index 1 the write end onSignal uses. The Windows
// build touches neither, hence maybe_unused.
[[maybe_unused]] int g_signalPipe[2] = {-1, -1};

struct Mode {
    bool refuse = false;
    bool neverReady = false;
    // Negative means no timed exit. main tests for >= 0, so 0 is a real value: exit as soon as the
    // event loop runs.
    double exitAfter = -1;
    bool noUploadTotal = false;
    bool checkRefuse = false;
    bool noVersion = false;
    bool crash = false;
};

// The flush matters because standard output into a pipe is buffered in blocks: without it a parent
// process would not see the line until much later.
void say(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// Ends the process from any depth, without destructors or exit handlers. Because it does not
// return, the checks below can use a value right after testing it, as checkDetour does with its
// target pointer.
[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "FATAL fake core: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// ---- configuration check ---------------------------------------------------------------------

std::string keysOf(const Json &o)
{
    // Json is an ordered type, so the keys come out in the order of the document: an object with
    // type and then tag gives "type,tag".
    std::string out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out += (out.empty() ? "" : ",") + it.key();
    return out;
}

// Order counts as well as presence: an object written as tag, type gives "tag,type" and is refused
// where "type,tag" is expected. Once this returns, each named key exists, and checkConfig depends
// on that, since operator[] on a const Json must not be given a missing key.
void expectKeys(const Json &o, const std::string &where, const std::string &keys)
{
    if (!o.is_object())
        fail(where + " is not an object");
    if (keysOf(o) != keys)
        fail(where + " has keys [" + keysOf(o) + "], expected [" + keys + "]");
}

// For lists the order and number of items count too, which is how checkConfig pins route.rules as
// a whole.
void expectEqual(const Json &value, const Json &expected, const std::string &where)
{
    if (value != expected)
        fail(where + " is " + value.dump() + ", expected " + expected.dump());
}

// ---- what the real core refuses --------------------------------------------------------------

std::set<std::string> words(const std::string &list)
{
    // A leading comma puts the empty text in the set: ",smux,yamux" gives "", "smux" and "yamux".
    // The checkEnum lists use this to let an empty value pass. A trailing comma adds nothing, so
    // "type,tag," is just the two names.
    std::set<std::string> out;
    std::stringstream in(list);
    for (std::string w; std::getline(in, w, ',');)
        out.insert(w);
    return out;
}

// Shared by the outbound types marked true in kOutboundKeys and by the DNS servers that are not
// local.
const std::string kDialKeys = "detour,bind_interface,inet4_bind_address,inet6_bind_address,bind_address_no_port,"
                              "routing_mark,reuse_addr,netns,connect_timeout,tcp_fast_open,tcp_multi_path,"
                              "disable_tcp_keep_alive,tcp_keep_alive,tcp_keep_alive_interval,udp_fragment,"
                              "domain_resolver,network_strategy,network_type,fallback_network_type,fallback_delay,"
                              "domain_strategy";

// The keys the core decodes per outbound type, besides type and tag (dial fields where marked).
const std::map<std::string, std::pair<std::string, bool>> kOutboundKeys = {
    {"direct", {"", true}},
    {"block", {"", false}},
    {"selector", {"outbounds,default,interrupt_exist_connections", false}},
    {"urltest", {"outbounds,url,interval,tolerance,idle_timeout,interrupt_exist_connections", false}},
    {"vless", {"server,server_port,uuid,flow,network,tls,packet_encoding,multiplex,transport", true}},
    {"vmess",
     {"server,server_port,uuid,security,alter_id,global_padding,authenticated_length,network,tls,"
      "packet_encoding,multiplex,transport",
      true}},
    {"trojan", {"server,server_port,password,network,tls,multiplex,transport", true}},
    {"shadowsocks", {"server,server_port,method,password,plugin,plugin_opts,network,udp_over_tcp,multiplex", true}},
    {"hysteria2",
     {"server,server_port,server_ports,hop_interval,up_mbps,down_mbps,obfs,password,network,tls,brutal_debug", true}},
    {"hysteria",
     {"server,server_port,server_ports,hop_interval,up,up_mbps,down,down_mbps,obfs,auth,auth_str,"
      "recv_window_conn,recv_window,disable_mtu_discovery,network,tls",
      true}},
    {"tuic",
     {"server,server_port,uuid,password,congestion_control,udp_relay_mode,udp_over_stream,"
      "zero_rtt_handshake,heartbeat,network,tls",
      true}},
    {"shadowtls", {"server,server_port,version,password,tls", true}},
    {"socks", {"server,server_port,version,username,password,network,udp_over_tcp", true}},
    {"http", {"server,server_port,username,password,path,headers,tls", true}},
    {"anytls",
     {"server,server_port,password,idle_session_check_interval,idle_session_timeout,min_idle_session,tls", true}},
};

// Looked up by path: checkTls asks for "tls." plus the inner name, checkTransport for "transport."
// plus the type. Adding a "transport.x" entry is therefore enough to make x a known transport. The
// fixed names are fetched with at(), which throws when an entry is gone, so keep the map and its
// callers in step.
const std::map<std::string, std::string> kNestedKeys = {
    {"tls", "enabled,disable_sni,server_name,insecure,alpn,min_version,max_version,cipher_suites,curve_preferences,"
            "certificate,certificate_path,certificate_public_key_sha256,client_certificate,client_certificate_path,"
            "client_key,client_key_path,fragment,fragment_fallback_delay,record_fragment,kernel_tx,kernel_rx,ech,utls,"
            "reality"},
    {"tls.utls", "enabled,fingerprint"},
    {"tls.reality", "enabled,public_key,short_id"},
    {"tls.ech", "enabled,config,config_path,query_server_name"},
    {"multiplex", "enabled,protocol,max_connections,min_streams,max_streams,padding,brutal"},
    {"multiplex.brutal", "enabled,up_mbps,down_mbps"},
    {"obfs", "type,password"},
    {"udp_over_tcp", "enabled,version"},
    {"domain_resolver", "server,strategy,disable_cache,rewrite_ttl,client_subnet"},
    {"transport.http", "type,host,path,method,headers,idle_timeout,ping_timeout"},
    {"transport.ws", "type,path,headers,max_early_data,early_data_header_name"},
    {"transport.quic", "type"},
    {"transport.grpc", "type,service_name,idle_timeout,ping_timeout,permit_without_stream"},
    {"transport.httpupgrade", "type,host,path,headers"},
};

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, and bytes of UTF-8 text are negative where char is signed.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Names match without regard to case, as in the core's decoder; anything else is unknown.
void knownKeys(const Json &o, const std::set<std::string> &known, const std::string &where, const std::string &at)
{
    if (!o.is_object())
        fail(at + ": " + where + " is not an object");
    std::set<std::string> lowered;
    for (const std::string &k : known)
        lowered.insert(lower(k));
    // An empty `where` stands for the top level of the outbound or server. With where = "tls" and
    // a key foo the message names "tls.foo", otherwise plain "foo".
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!lowered.count(lower(it.key())))
            fail(at + ": unknown field \"" + (where.empty() ? "" : where + ".") + it.key() + "\"");
}

// Absent and not-a-text both come back as the empty text, so a caller that must tell them apart
// uses at(). `key` has to be given in lower case, because just the document's side is lowered. `o`
// must be an object: key() throws on the items of a list.
std::string textAt(const Json &o, const char *key)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (lower(it.key()) == key && it->is_string())
            return it->get<std::string>();
    return {};
}

// Tells presence, not truth: a key whose value is null or false still gives a pointer. The pointer
// leads into `o` and is good for as long as `o` lives unchanged. As in textAt, `key` must be lower
// case.
const Json *at(const Json &o, const char *key)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (lower(it.key()) == key)
            return &*it;
    return nullptr;
}

// Just the JSON value true counts. The text "true" and the number 1 read as false, so a tls block
// with "enabled":"true" is treated as switched off.
bool isTrue(const Json &o, const char *key)
{
    const Json *v = at(o, key);
    return v && v->is_boolean() && v->get<bool>();
}

// The 8-4-4-4-12 form: 32 hexadecimal digits and four dashes make 36 characters, with the dashes
// at 8, 13, 18 and 23. The comparison fails both for a dash in a digit's place and for a digit in
// a dash's place.
bool uuidText(const std::string &s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (s[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))))
            return false;
    }
    return true;
}

// Go's base64.RawURLEncoding: URL alphabet, no padding.
std::optional<QByteArray> rawUrlBase64(const std::string &s)
{
    // This loop turns away "=" before decoding. A 32-byte key in this form is 43 characters long,
    // where the padded form would have 44.
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(QByteArray::fromStdString(s),
                                            QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return r ? std::optional<QByteArray>(*r) : std::nullopt;
}

// Go's base64.StdEncoding: standard alphabet, padded.
std::optional<QByteArray> stdBase64(const std::string &s)
{
    // Padded text comes in groups of four: a 16-byte key takes 24 characters, a 32-byte key 44.
    if (s.size() % 4 != 0)
        return std::nullopt;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
            return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(QByteArray::fromStdString(s), QByteArray::AbortOnBase64DecodingErrors);
    return r ? std::optional<QByteArray>(*r) : std::nullopt;
}

// checkConfig has already made sure that each outbound has both type and tag, so a size of two
// means there is nothing else in it. A direct outbound with a single dial field has size three and
// may be a detour target.
bool emptyDirect(const Json &o)
{
    return textAt(o, "type") == "direct" && o.size() == 2;
}

// Returns the first match, or null. For outbounds there can be just one, since checkConfig refuses
// duplicate tags before anything calls this.
const Json *byTag(const Json &list, const std::string &tag)
{
    for (const Json &o : list)
        if (o.is_object() && textAt(o, "tag") == tag)
            return &o;
    return nullptr;
}

// Used for outbounds and DNS servers alike. The whole list is searched, so the target may stand
// after the outbound that names it.
void checkDetour(const Json &o, const Json &outbounds, const std::string &where)
{
    if (!at(o, "detour"))
        return;
    const Json *target = byTag(outbounds, textAt(o, "detour"));
    if (!target)
        fail(where + ": dependency[" + textAt(o, "detour") + "] not found");
    if (emptyDirect(*target))
        fail(where + ": never carries traffic: detour to an empty direct outbound fails every dial");
}

// Runs after checkConfig has established that servers is a non-empty list starting with the local
// server, and that the outbounds have text tags. The tags are collected on the way so that
// dns.final can be checked against them at the end.
void checkDns(const Json &dns, const Json &outbounds)
{
    std::set<std::string> tags;
    for (size_t i = 0; i < dns["servers"].size(); ++i) {
        const Json &server = dns["servers"][i];
        const std::string where = "dns.servers[" + std::to_string(i) + "]";
        if (at(server, "address"))
            fail(where + ": legacy DNS server format is refused by 1.13");
        const std::string type = textAt(server, "type");
        if (type == "local")
            knownKeys(server, words("type,tag"), "", where);
        else if (type == "https" || type == "tls" || type == "tcp" || type == "udp")
            knownKeys(server, words("type,tag,server,server_port,path,headers,tls," + kDialKeys), "", where);
        else
            fail(where + ": unknown DNS server type " + type);
        // QHostAddress stays null for text that is not an IP address, so a host name and a missing
        // server are refused by the same test.
        if (type != "local" && QHostAddress(QString::fromStdString(textAt(server, "server"))).isNull())
            fail(where + ": a server named by domain needs a resolver of its own");
        checkDetour(server, outbounds, where);
        tags.insert(textAt(server, "tag"));
    }
    if (!dns["final"].is_string() || !tags.count(dns["final"].get<std::string>()))
        fail("dns.final names no DNS server: " + dns["final"].dump());
}

// An absent or empty fingerprint is not looked up here: checkTls lets it pass.
const std::set<std::string> kFingerprints =
    words("chrome,chrome_psk,chrome_psk_shuffle,chrome_padding_psk_shuffle,chrome_pq,"
          "chrome_pq_psk,firefox,edge,safari,360,qq,ios,android,random,randomized");
// Compared exactly by checkOutbound: unlike key names, a method in capitals is unknown.
const std::set<std::string> kSsMethods =
    words("none,aes-128-gcm,aes-192-gcm,aes-256-gcm,chacha20-ietf-poly1305,"
          "xchacha20-ietf-poly1305,2022-blake3-aes-128-gcm,2022-blake3-aes-256-gcm,"
          "2022-blake3-chacha20-poly1305,aes-128-ctr,aes-192-ctr,aes-256-ctr,"
          "aes-128-cfb,aes-192-cfb,aes-256-cfb,rc4-md5,chacha20-ietf,xchacha20");

// The QUIC types, shadowtls and anytls need a tls block that is both present and enabled. For the
// others a missing or disabled block ends the check early, but a disabled block still has its keys
// checked first, so a misspelt key is refused there too.
void checkTls(const Json &o, const std::string &type, const std::string &where)
{
    const Json *tls = at(o, "tls");
    const bool quic = type == "hysteria" || type == "hysteria2" || type == "tuic";
    if (!tls) {
        if (quic || type == "shadowtls" || type == "anytls")
            fail(where + ": TLS required");
        return;
    }
    knownKeys(*tls, words(kNestedKeys.at("tls")), "tls", where);
    for (const char *inner : {"utls", "reality", "ech"})
        if (const Json *v = at(*tls, inner))
            knownKeys(*v, words(kNestedKeys.at(std::string("tls.") + inner)), std::string("tls.") + inner, where);
    if (!isTrue(*tls, "enabled")) {
        if (quic || type == "shadowtls" || type == "anytls")
            fail(where + ": TLS required");
        return;
    }
    const Json *utls = at(*tls, "utls");
    const bool utlsOn = utls && isTrue(*utls, "enabled");
    // From here on uTLS settings count just when utls.enabled is true; a leftover fingerprint in a
    // disabled block does no harm.
    if (utlsOn && !textAt(*utls, "fingerprint").empty() && !kFingerprints.count(textAt(*utls, "fingerprint")))
        fail(where + ": unknown uTLS client identifier: " + textAt(*utls, "fingerprint"));
    if (utlsOn && quic)
        fail(where + ": never carries traffic: uTLS over QUIC (unsupported usage for uTLS)");
    const Json *reality = at(*tls, "reality");
    // Reality rests on three things, checked in turn: uTLS switched on, a public key that decodes
    // to exactly 32 bytes, and a short_id in hexadecimal.
    if (reality && isTrue(*reality, "enabled")) {
        if (!utlsOn)
            fail(where + ": uTLS is required by reality client");
        const auto key = rawUrlBase64(textAt(*reality, "public_key"));
        if (!key || key->size() != 32)
            fail(where + ": decode public_key: " + textAt(*reality, "public_key"));
        const std::string shortId = textAt(*reality, "short_id");
        // The short_id is at most 8 bytes, two digits each: "" and "0a1b" pass, "abc" fails for
        // its odd length, and 18 digits are too many.
        if (shortId.size() % 2 != 0 || shortId.size() > 16 || !std::all_of(shortId.begin(), shortId.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            fail(where + ": decode short_id: " + shortId);
    }
}

void checkTransport(const Json &o, const std::string &where)
{
    const Json *t = at(o, "transport");
    if (!t)
        return;
    const std::string type = textAt(*t, "type");
    // The type picks the key list, so it is judged first. A transport without a type looks up
    // "transport.", which is not in the map, and is refused as unknown.
    const auto keys = kNestedKeys.find("transport." + type);
    if (keys == kNestedKeys.end())
        fail(where + ": unknown transport type: " + type);
    knownKeys(*t, words(keys->second), "transport", where);
    if ((type == "ws" || type == "httpupgrade") && textAt(*t, "path").find('?') != std::string::npos)
        fail(where + ": never carries traffic: a query in the " + type + " path is sent percent-encoded");
    if (type == "ws" || type == "httpupgrade") {
        const Json *tls = at(o, "tls");
        const Json *alpn = tls ? at(*tls, "alpn") : nullptr;
        if (alpn) {
            // A single text is made a list of one, so "h2" and ["h2"] get the same answer. Each
            // item must be http/1.1: ["h2","http/1.1"] is refused as well, while an empty list
            // passes.
            const Json list = alpn->is_array() ? *alpn : Json::array({*alpn});
            for (const Json &p : list)
                if (p != "http/1.1")
                    fail(where + ": never carries traffic: ALPN " + p.dump() + " on an HTTP/1.1 upgrade");
        }
    }
}

// The core's durations: Go's format with "d" for days, always as text.
bool goDuration(const Json &v)
{
    // "1m30s", "1.5h", "2d" and a bare "0" pass. "30" fails for want of a unit, and the number 30
    // fails because it is not text. The two escaped byte pairs are the micro sign and the Greek mu
    // in UTF-8, both accepted before "s". The pattern is static so that it is compiled once.
    static const std::regex re("[-+]?(0|(([0-9]+(\\.[0-9]*)?|\\.[0-9]+)(ns|us|\xc2\xb5s|\xce\xbcs|ms|s|m|h|d))+)");
    return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

// `keys` must end with a null pointer, which is what stops the loop. An absent key passes.
void checkDurations(const Json &o, const char *const *keys, const std::string &where)
{
    for (; *keys; ++keys)
        if (const Json *v = at(o, *keys); v && !goDuration(*v))
            fail(where + ": " + *keys + ": time: invalid duration " + v->dump());
}

// A value that must be one of `allowed` when present (list values item by item).
void checkEnum(const Json *v, const std::string &allowed, const std::string &what, const std::string &where)
{
    // Whether the empty text passes is up to the list: ",smux,yamux,h2mux" allows it, "tcp,udp"
    // does not. Values are compared exactly, and an empty list passes because it has no item to
    // refuse.
    if (!v)
        return;
    const Json list = v->is_array() ? *v : Json::array({*v});
    for (const Json &item : list)
        if (!item.is_string() || !words(allowed).count(item.get<std::string>()))
            fail(where + ": unknown " + what + ": " + item.dump());
}

// SIP003 options as the core reads them: "key[=value];...", backslash escapes.
std::optional<std::map<std::string, std::string>> pluginOptions(const std::string &text)
{
    // "obfs=tls;obfs-host=a\;b" gives obfs = "tls" and obfs-host = "a;b". An option without "=" is
    // stored with an empty value, so callers ask with count() whether a flag such as tls is there.
    std::map<std::string, std::string> out;
    size_t i = 0;
    // Reads up to an unescaped delimiter and leaves `i` on it, so the caller can see which one
    // ended the piece. A backslash takes the next character as it is; one at the very end of the
    // text has nothing to escape and makes the whole parse fail.
    auto token = [&text, &i](const std::string &ends) -> std::optional<std::string> {
        std::string piece;
        for (; i < text.size() && ends.find(text[i]) == std::string::npos; ++i) {
            if (text[i] == '\\' && ++i >= text.size())
                return std::nullopt;
            piece += text[i];
        }
        return piece;
    };
    while (i < text.size()) {
        const auto key = token("=;");
        if (!key || key->empty())
            return std::nullopt;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            const auto v = token(";");
            if (!v)
                return std::nullopt;
            value = *v;
        }
        // emplace keeps the first value when a key is repeated.
        out.emplace(*key, value);
        // Steps over the ";" that ended the option. At the end of the text it just moves past the
        // end, which stops the loop, so a trailing ";" is accepted while ";;" fails on its empty
        // key.
        ++i;
    }
    return out;
}

void checkPlugin(const Json &o, const std::string &where)
{
    const std::string plugin = textAt(o, "plugin");
    if (plugin.empty())
        return;
    if (plugin != "obfs-local" && plugin != "v2ray-plugin")
        fail(where + ": plugin not found: " + plugin);
    const auto opts = pluginOptions(textAt(o, "plugin_opts"));
    if (!opts)
        fail(where + ": parse plugin_opts: " + textAt(o, "plugin_opts"));
    // The fallback stands in for an absent option, not for an empty one: without obfs the mode is
    // "http", but a bare "obfs" gives "" and is refused as an unknown mode.
    auto value = [&opts](const char *key, const char *fallback) {
        const auto it = opts->find(key);
        return it == opts->end() ? std::string(fallback) : it->second;
    };
    if (plugin == "obfs-local") {
        if (value("obfs", "http") != "http" && value("obfs", "http") != "tls")
            fail(where + ": unknown obfs mode " + value("obfs", "http"));
        return;
    }
    const std::string mode = value("mode", "websocket");
    if (mode != "websocket" && mode != "quic")
        fail(where + ": v2ray-plugin: unknown mode: " + mode);
    // Here tls is a flag: its presence counts and its value is not read.
    if (mode == "quic" && !opts->count("tls"))
        fail(where + ": TLS required");
    if (opts->count("cert") && !QFile::exists(QString::fromStdString(value("cert", ""))))
        fail(where + ": read certificate: " + value("cert", ""));
    // The value must be a whole number, so "mux=4" passes and a bare "mux", whose value is empty,
    // does not. In quic mode the option is not looked at.
    if (mode == "websocket" && opts->count("mux")) {
        bool ok = false;
        QString::fromStdString(value("mux", "")).toInt(&ok);
        if (!ok)
            fail(where + ": parse mux value: " + value("mux", ""));
    }
}

// Values the core decodes or checks at start, beyond the keys themselves.
void checkValues(const Json &o, const std::string &type, const std::string &where)
{
    // One list serves the outbound types together, mixing dial fields with fields of single types.
    // That works because knownKeys has already refused a key that does not belong to the type, and
    // absent keys pass.
    static const char *const dialDurations[] = {"connect_timeout", "tcp_keep_alive", "tcp_keep_alive_interval",
                                                "fallback_delay",  "hop_interval",   "heartbeat",
                                                "idle_timeout",    "interval",       "idle_session_check_interval",
                                                "idle_session_timeout", nullptr};
    checkDurations(o, dialDurations, where);
    checkEnum(at(o, "network"), "tcp,udp", "network", where);
    checkEnum(at(o, "packet_encoding"), ",packetaddr,xudp", "packet encoding", where);
    if (const Json *r = at(o, "domain_resolver"); r && r->is_object())
        checkEnum(at(*r, "strategy"), ",as_is,prefer_ipv4,prefer_ipv6,ipv4_only,ipv6_only", "domain strategy", where);
    if (const Json *tls = at(o, "tls"); tls && tls->is_object()) {
        static const char *const tlsDurations[] = {"fragment_fallback_delay", nullptr};
        checkDurations(*tls, tlsDurations, where + ": tls");
        if (isTrue(*tls, "enabled")) {
            checkEnum(at(*tls, "min_version"), ",1.0,1.1,1.2,1.3", "tls version", where + ": parse min_version");
            checkEnum(at(*tls, "max_version"), ",1.0,1.1,1.2,1.3", "tls version", where + ": parse max_version");
            // The negations turn the two pointers into booleans, so this holds when exactly one of
            // certificate and key is present.
            if (!at(*tls, "client_certificate") != !at(*tls, "client_key"))
                fail(where + ": client certificate and client key must be provided together");
            const Json *ech = at(*tls, "ech");
            // A config is examined just when ECH is enabled and carries one. It may be one text or
            // a list of lines; the lines are joined with newlines, an item that is not text
            // becoming a blank line. Both PEM markers must be found, and what stands between them
            // is not decoded.
            if (ech && isTrue(*ech, "enabled") && at(*ech, "config")) {
                const Json list = at(*ech, "config")->is_array() ? *at(*ech, "config") : Json::array({*at(*ech, "config")});
                std::string pem;
                for (const Json &line : list)
                    pem += (line.is_string() ? line.get<std::string>() : std::string()) + "\n";
                if (pem.find("-----BEGIN ECH CONFIGS-----") == std::string::npos ||
                    pem.find("-----END ECH CONFIGS-----") == std::string::npos)
                    fail(where + ": invalid ECH configs pem");
            }
        }
    }
    if (const Json *t = at(o, "transport"); t && t->is_object()) {
        static const char *const transportDurations[] = {"idle_timeout", "ping_timeout", nullptr};
        checkDurations(*t, transportDurations, where + ": transport");
        const Json *tls = at(o, "tls");
        // This needs the whole outbound, since tls is a neighbour of transport and not part of it.
        if (textAt(*t, "type") == "quic" && (!tls || !isTrue(*tls, "enabled")))
            fail(where + ": create client transport: quic: TLS required");
    }
    if (const Json *m = at(o, "multiplex"); m && m->is_object() && isTrue(*m, "enabled")) {
        checkEnum(at(*m, "protocol"), ",smux,yamux,h2mux", "protocol", where);
        const Json *brutal = at(*m, "brutal");
        // With brutal enabled both speeds must be there as numbers above zero; when it is off they
        // may be missing.
        if (brutal && isTrue(*brutal, "enabled")) {
            for (const char *speed : {"up_mbps", "down_mbps"}) {
                const Json *v = at(*brutal, speed);
                if (!v || !v->is_number() || v->get<double>() <= 0)
                    fail(where + ": brutal: invalid " + speed);
            }
        }
    }
    if (type == "tuic") {
        checkEnum(at(o, "congestion_control"), ",cubic,new_reno,bbr", "congestion control algorithm", where);
        if (isTrue(o, "udp_over_stream") && !textAt(o, "udp_relay_mode").empty())
            fail(where + ": udp_over_stream is conflict with udp_relay_mode");
    }
    if (type == "shadowtls") {
        const Json *v = at(o, "version");
        // Versions 0 to 3 pass, and so does a missing one. A negative number is refused by the
        // type test, because it is not held as unsigned.
        if (v && (!v->is_number_unsigned() || v->get<unsigned>() > 3))
            fail(where + ": unknown protocol version: " + v->dump());
    }
    if (type == "socks")
        checkEnum(at(o, "version"), ",4,4a,5", "socks version", where);
    if (type == "hysteria") {
        // Each direction needs one of two forms: a positive number in up_mbps or down_mbps, or a
        // non-empty text in up or down. So "up":"100 Mbps" together with "down_mbps":50 passes.
        for (const char *speed : {"up", "down"}) {
            const Json *mbps = at(o, (std::string(speed) + "_mbps").c_str());
            if ((!mbps || !mbps->is_number() || mbps->get<double>() <= 0) && textAt(o, speed).empty())
                fail(where + ": missing " + speed + " speed");
        }
    }
    if (type == "shadowsocks")
        checkPlugin(o, where);
}

// The order matters: keys and nested shapes come first, because the later checks look inside these
// objects and expect them to be objects. The checks of a server's address, TLS and protocol
// settings come last, for the types that have a server. The first refusal ends the process, so the
// order also decides which reason is reported.
void checkOutbound(const Json &outbounds, size_t index, const Json &dnsServers)
{
    const Json &o = outbounds[index];
    const std::string where = "initialize outbound[" + std::to_string(index) + "]";
    const std::string type = textAt(o, "type");
    if (type == "dns")
        fail(where + ": the dns outbound type is removed in 1.13");
    const auto keys = kOutboundKeys.find(type);
    if (keys == kOutboundKeys.end())
        return; // a type this stand-in does not model
    // The allowed set is put together from type, tag, the type's own keys and, where marked, the
    // dial fields. For block that leaves type and tag alone.
    knownKeys(o, words("type,tag," + keys->second.first + (keys->second.second ? "," + kDialKeys : "")), "", where);
    for (const char *nested : {"multiplex", "obfs", "domain_resolver", "udp_over_tcp"}) {
        const Json *v = at(o, nested);
        // hysteria's obfs is a text, hysteria2's an object; the other two may be text or a flag.
        const bool objectOnly = std::string(nested) == "multiplex" || (std::string(nested) == "obfs" && type != "hysteria");
        if (v && (v->is_object() || objectOnly))
            knownKeys(*v, words(kNestedKeys.at(nested)), nested, where);
    }
    // The loop above has refused a multiplex that is not an object, so at() can look inside it
    // here.
    if (const Json *m = at(o, "multiplex"); m && at(*m, "brutal"))
        knownKeys(*at(*m, "brutal"), words(kNestedKeys.at("multiplex.brutal")), "multiplex.brutal", where);
    // The dial field domain_strategy is refused by 1.14 but still read by 1.12: it passes here.
    checkDetour(o, outbounds, where);
    checkValues(o, type, where);
    // The resolver is given either as a DNS server's tag or as an object whose server field holds
    // the tag; both must name an entry of dns.servers.
    if (const Json *r = at(o, "domain_resolver")) {
        const std::string server = r->is_string() ? r->get<std::string>() : textAt(*r, "server");
        bool found = false;
        for (const Json &s : dnsServers)
            found = found || textAt(s, "tag") == server;
        if (!found)
            fail(where + ": domain resolver not found: " + server);
    }
    // Leaves block and the groups, which take no dial fields, and direct, which takes them but has
    // no server of its own.
    if (!keys->second.second || type == "direct")
        return;

    // Server outbounds.
    const Json *port = at(o, "server_port");
    if (port && (!port->is_number_unsigned() || port->get<unsigned>() > 65535))
        fail(where + ": server_port is not a port number: " + port->dump());
    if (textAt(o, "server").empty())
        fail(where + ": never carries traffic: no server address");
    // A hysteria or hysteria2 outbound may give server_ports in place of a single port, and other
    // types have had that key refused by now. Reading the port as unsigned is sound because the
    // test above let nothing but an unsigned number through.
    if ((!port || port->get<unsigned>() == 0) && !at(o, "server_ports"))
        fail(where + ": never carries traffic: server_port 0");
    checkTls(o, type, where);
    checkTransport(o, where);

    if (type == "vless") {
        const std::string flow = textAt(o, "flow");
        if (!flow.empty() && flow != "xtls-rprx-vision")
            fail(where + ": unsupported flow: " + flow);
        const Json *tls = at(o, "tls");
        // An empty flow skips this test, so vless without vision may use a transport or go without
        // TLS.
        if (!flow.empty() && (at(o, "transport") || !tls || !isTrue(*tls, "enabled")))
            fail(where + ": never carries traffic: vision flow needs plain TCP under TLS");
    }
    if (type == "vless" || type == "vmess" || type == "tuic") {
        if (!uuidText(lower(textAt(o, "uuid"))))
            fail(where + ": " + (type == "tuic" ? "invalid uuid" : "never carries traffic: uuid is not a UUID") + ": " +
                 textAt(o, "uuid"));
    }
    if (type == "vmess") {
        const std::string security = textAt(o, "security");
        if (!security.empty() && !words("auto,none,zero,aes-128-cfb,aes-128-gcm,chacha20-poly1305").count(security))
            fail(where + ": unknown security type: " + security);
    }
    if (type == "shadowsocks") {
        const std::string method = textAt(o, "method");
        if (!kSsMethods.count(method))
            fail(where + ": unknown method: " + method);
        if (method != "none" && textAt(o, "password").empty())
            fail(where + ": missing password");
        // These methods take keys in place of a free password. The password may hold several keys
        // joined by ":", and each must decode to the method's key size: 16 bytes (24 characters of
        // base64) for 2022-blake3-aes-128-gcm, 32 bytes (44 characters) for the other two.
        if (method.rfind("2022-", 0) == 0) {
            const size_t size = method == "2022-blake3-aes-128-gcm" ? 16 : 32;
            std::stringstream in(textAt(o, "password"));
            for (std::string piece; std::getline(in, piece, ':');) {
                const auto key = stdBase64(piece);
                if (!key || size_t(key->size()) != size)
                    fail(where + ": bad key");
            }
        }
    }
    if (type == "hysteria2") {
        if (const Json *obfs = at(o, "obfs")) {
            const std::string kind = textAt(*obfs, "type");
            // An empty obfs object means none; anything in it needs the one known type.
            if (!obfs->empty() && kind != "salamander")
                fail(where + ": unknown obfs type: " + kind);
            if (kind == "salamander" && textAt(*obfs, "password").empty())
                fail(where + ": missing obfs password");
        }
    }
    // A range needs a colon between its ends: "20000:30000" passes, "20000-30000" and a lone "443"
    // do not. The numbers themselves are not read.
    if (const Json *ports = at(o, "server_ports")) {
        const Json list = ports->is_array() ? *ports : Json::array({*ports});
        for (const Json &range : list)
            if (!range.is_string() || range.get<std::string>().find(':') == std::string::npos)
                fail(where + ": bad port range: " + range.dump());
    }
}

// In parseTarget a port of 0, the default, means that no target could be read.
struct Listen {
    QString host;
    quint16 port = 0;
};

// Splits at the last colon, so that the colons of an IPv6 address stay with the host: "::1:9090"
// gives "::1" and 9090. Port 0 is refused. Whether the host can be listened on is found out later,
// by hostAddress in main.
Listen parseHostPort(const std::string &text, const std::string &where)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        fail(where + " is not host:port");
    bool ok = false;
    const int port = QString::fromStdString(text.substr(colon + 1)).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        fail(where + " has no valid port");
    return {QString::fromStdString(text.substr(0, colon)), quint16(port)};
}

// What main needs once the check is over; the outbounds are taken from the document again.
struct Config {
    Listen mixed;
    Listen api;
    bool tun = false;
};

// The fixed parts are held to the exact text the client writes, while outbounds are checked rule
// by rule, since they vary. expectKeys comes before each operator[] on a part, because a missing
// key must not be read through a const Json. Returning means the whole document passed, as a
// refusal ends the process. It also sets g_secret.
Config checkConfig(const Json &doc)
{
    Config c;
    expectKeys(doc, "document", "log,dns,experimental,inbounds,outbounds,route");
    expectKeys(doc["log"], "log", "level");
    expectEqual(doc["log"]["level"], "warn", "log.level");

    expectKeys(doc["dns"], "dns", "servers,final");
    const Json &servers = doc["dns"]["servers"];
    if (!servers.is_array() || servers.empty())
        fail("dns.servers must be a non-empty list");
    expectKeys(servers[0], "dns.servers[0]", "type,tag");
    expectEqual(servers[0]["type"], "local", "dns.servers[0].type");
    expectEqual(servers[0]["tag"], "dns-local", "dns.servers[0].tag");

    expectKeys(doc["experimental"], "experimental", "clash_api");
    expectKeys(doc["experimental"]["clash_api"], "experimental.clash_api", "external_controller,secret");
    const Json &controller = doc["experimental"]["clash_api"]["external_controller"];
    if (!controller.is_string())
        fail("external_controller is not text");
    c.api = parseHostPort(controller.get<std::string>(), "external_controller");
    if (doc["experimental"]["clash_api"].contains("secret")) {
        const Json &secret = doc["experimental"]["clash_api"]["secret"];
        if (!secret.is_string())
            fail("experimental.clash_api.secret is not text");
        g_secret = QByteArray::fromStdString(secret.get<std::string>());
    }

    const Json &inbounds = doc["inbounds"];
    if (!inbounds.is_array() || inbounds.empty() || inbounds.size() > 2)
        fail("inbounds must hold the mixed inbound, optionally after a tun inbound");
    // With two inbounds the tun one must come first, so the mixed inbound is the last entry in
    // either case and back() finds it.
    if (inbounds.size() == 2) {
        c.tun = true;
        const Json &tun = inbounds[0];
        expectKeys(tun, "tun inbound", "type,tag,address,auto_route,strict_route");
        expectEqual(tun["type"], "tun", "tun inbound type");
        expectEqual(tun["tag"], "tun-in", "tun inbound tag");
        expectEqual(tun["address"], Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"}), "tun inbound address");
        expectEqual(tun["auto_route"], true, "tun inbound auto_route");
        expectEqual(tun["strict_route"], true, "tun inbound strict_route");
    }
    const Json &mixed = inbounds.back();
    expectKeys(mixed, "mixed inbound", "type,tag,listen,listen_port");
    expectEqual(mixed["type"], "mixed", "mixed inbound type");
    expectEqual(mixed["tag"], "in", "mixed inbound tag");
    if (!mixed["listen"].is_string())
        fail("mixed inbound listen is not text");
    if (!mixed["listen_port"].is_number_unsigned() || mixed["listen_port"].get<unsigned>() > 65535)
        fail("mixed inbound listen_port is not a port number");
    c.mixed = {QString::fromStdString(mixed["listen"].get<std::string>()), quint16(mixed["listen_port"].get<unsigned>())};

    const Json &outbounds = doc["outbounds"];
    if (!outbounds.is_array() || outbounds.empty())
        fail("outbounds must be a non-empty list");
    // The set is complete before any reference is checked, so a selector may name members that
    // stand after it in the list.
    QSet<QString> tags;
    for (const Json &o : outbounds) {
        if (!o.is_object() || !o.contains("type") || !o["type"].is_string() || !o.contains("tag") || !o["tag"].is_string())
            fail("an outbound lacks a text type or tag: " + o.dump());
        const QString tag = QString::fromStdString(o["tag"].get<std::string>());
        if (tags.contains(tag))
            fail("duplicate outbound tag " + tag.toStdString());
        tags.insert(tag);
        const std::string type = o["type"].get<std::string>();
        if (type == "dns")
            fail("outbound type dns is not accepted any more");
    }
    // Refuses a name that is not text as well as one that no outbound carries.
    auto known = [&tags](const Json &t) { return t.is_string() && tags.contains(QString::fromStdString(t.get<std::string>())); };
    for (const Json &o : outbounds) {
        const std::string type = o["type"].get<std::string>();
        if (type != "selector" && type != "urltest")
            continue;
        if (!o.contains("outbounds") || !o["outbounds"].is_array() || o["outbounds"].empty())
            fail("group " + o["tag"].get<std::string>() + " has no members");
        for (const Json &m : o["outbounds"])
            if (!known(m))
                fail("group " + o["tag"].get<std::string>() + " names an unknown outbound " + m.dump());
        if (o.contains("default") && !known(o["default"]))
            fail("selector " + o["tag"].get<std::string>() + " defaults to an unknown outbound " + o["default"].dump());
    }

    // Comes after the loops above because both checks look outbounds up by tag and expect them to
    // be objects with a text type and tag.
    checkDns(doc["dns"], outbounds);
    for (size_t i = 0; i < outbounds.size(); ++i)
        checkOutbound(outbounds, i, doc["dns"]["servers"]);

    const Json &route = doc["route"];
    expectKeys(route, "route", "rules,final,auto_detect_interface,default_domain_resolver");
    // The list is compared whole: another rule, a missing one or a changed order is refused. The
    // third rule sends private addresses to "direct", which is why that tag must exist.
    Json rules = Json::array();
    rules.push_back(Json::parse(R"({"action":"sniff"})"));
    rules.push_back(Json::parse(R"({"protocol":"dns","action":"hijack-dns"})"));
    rules.push_back(Json::parse(R"({"ip_is_private":true,"outbound":"direct"})"));
    expectEqual(route["rules"], rules, "route.rules");
    if (!tags.contains(QStringLiteral("direct")))
        fail("route rule names outbound direct, which does not exist");
    if (!known(route["final"]))
        fail("route.final names an unknown outbound " + route["final"].dump());
    expectEqual(route["auto_detect_interface"], true, "route.auto_detect_interface");
    expectEqual(route["default_domain_resolver"], Json::parse(R"({"server":"dns-local"})"), "route.default_domain_resolver");
    return c;
}

// ---- the mixed inbound -----------------------------------------------------------------------

// One client connection of the proxy.
class ProxySession : public QObject {
public:
    // The socket becomes a child of the session and is deleted with it. The session has no parent:
    // it deletes itself through refuse or finish.
    ProxySession(QTcpSocket *client, bool neverReady) : m_client(client), m_neverReady(neverReady)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, &ProxySession::onClientData);
        connect(client, &QTcpSocket::disconnected, this, &ProxySession::finish);
    }

private:
    // Works in two phases. Until a target is chosen, bytes collect in m_head until the blank line
    // arrives, however many reads that takes. Once open() has set m_remote, what the client sends
    // is passed on unread.
    void onClientData()
    {
        const QByteArray data = m_client->readAll();
        if (m_remote) {
            forwardUp(data);
            return;
        }
        m_head += data;
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > 64 * 1024)
                refuse("431 Request Header Fields Too Large");
            return;
        }
        if (m_neverReady) {
            refuse("502 Bad Gateway");
            return;
        }
        // Bytes that arrived together with the head but belong to the target, such as the start of
        // a TLS handshake or of a request body. They have already been read from the socket, so
        // they must be queued here or they would be lost.
        const QByteArray rest = m_head.mid(end + 4);
        // Splitting at "\n" leaves a "\r" on each line, which the trimming below removes.
        QList<QByteArray> lines = m_head.left(end).split('\n');
        for (QByteArray &l : lines)
            l = l.trimmed();
        const QList<QByteArray> request = lines.value(0).split(' ');
        if (request.size() != 3) {
            refuse("400 Bad Request");
            return;
        }
        const QByteArray method = request[0];
        if (method == "CONNECT") {
            const Listen target = parseTarget(request[1]);
            if (target.port == 0) {
                refuse("400 Bad Request");
                return;
            }
            m_tunnel = true;
            // Set before open(), whose connected handler sends it.
            m_pendingUp = rest;
            open(target);
            return;
        }
        const QUrl url(QString::fromLatin1(request[1]));
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
            refuse("400 Bad Request");
            return;
        }
        // Absolute form: the request goes on in origin form, one request per connection.
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray out = method + ' ' + target + ' ' + request[2] + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
            // These headers concern the connection to the proxy, not the target. The added
            // "Connection: close" asks the target to close after its answer, which is what ends
            // the session.
            if (name.startsWith("proxy-") || name == "connection" || name == "keep-alive")
                continue;
            out += lines[i] + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        m_pendingUp = out + rest;
        open({url.host(), quint16(url.port(80))});
    }

    // The last colon parts host and port, and the brackets of an IPv6 host are dropped:
    // "[::1]:443" gives "::1" and 443. On any failure the port is 0, which the caller answers with
    // 400.
    static Listen parseTarget(const QByteArray &authority)
    {
        const qsizetype colon = authority.lastIndexOf(':');
        if (colon <= 0)
            return {};
        bool ok = false;
        const int port = authority.mid(colon + 1).toInt(&ok);
        QByteArray host = authority.left(colon);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        if (!ok || port <= 0 || port > 65535)
            return {};
        return {QString::fromLatin1(host), quint16(port)};
    }

    // From the first line on m_remote is set, so client data that comes in while the connection is
    // still being made goes through forwardUp, which queues it.
    void open(const Listen &target)
    {
        m_remote = new QTcpSocket(this);
        connect(m_remote, &QTcpSocket::connected, this, [this] {
            // The 200 waits until the target has accepted the connection, so that a target out of
            // reach can still be answered with 502.
            if (m_tunnel)
                m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            // Empties the queue before handing its bytes over, since forwardUp itself appends to
            // m_pendingUp when it cannot send.
            forwardUp(std::exchange(m_pendingUp, {}));
        });
        connect(m_remote, &QTcpSocket::readyRead, this, [this] { forwardDown(m_remote->readAll()); });
        connect(m_remote, &QTcpSocket::disconnected, this, &ProxySession::finish);
        connect(m_remote, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // A 502 makes sense while the target is not connected and has sent nothing. After the
            // first bytes of an answer, a new status line would land in the middle of it, so the
            // session just ends.
            if (m_remote->state() != QAbstractSocket::ConnectedState && !m_remoteSeen)
                refuse("502 Bad Gateway");
            else
                finish();
        });
        m_remote->connectToHost(target.host, target.port);
    }

    void forwardUp(const QByteArray &data)
    {
        // Bytes are kept in order until the connected handler sends them, and are counted when
        // they are written, not when they are queued. So g_up holds nothing for a target that was
        // never reached.
        if (data.isEmpty() || !m_remote || m_remote->state() != QAbstractSocket::ConnectedState) {
            m_pendingUp += data;
            return;
        }
        m_remote->write(data);
        g_up += data.size();
    }

    void forwardDown(const QByteArray &data)
    {
        m_remoteSeen = true;
        m_client->write(data);
        g_down += data.size();
    }

    void refuse(const QByteArray &status)
    {
        if (m_done)
            return;
        m_client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_client->disconnectFromHost();
        m_done = true;
        deleteLater();
    }

    void finish()
    {
        // Several signals lead here, and the disconnectFromHost calls below can raise disconnected
        // again. The flag, set before them, keeps the closing steps from running twice.
        if (m_done)
            return;
        m_done = true;
        if (m_remote) {
            // The target may close right after its last bytes. What is still in the buffer is
            // passed on first, or the end of the answer would be lost.
            const QByteArray tail = m_remote->readAll();
            if (!tail.isEmpty())
                forwardDown(tail);
            m_remote->disconnectFromHost();
        }
        // Hands the pending bytes to the system while the socket still exists; deleteLater removes
        // it along with the session.
        m_client->flush();
        m_client->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket *m_client;
    QTcpSocket *m_remote = nullptr;
    QByteArray m_head;
    QByteArray m_pendingUp;
    bool m_neverReady;
    bool m_tunnel = false;
    // Set by the first bytes from the target; after that the error handler no longer answers with
    // 502.
    bool m_remoteSeen = false;
    bool m_done = false;
};

// ---- the control API -------------------------------------------------------------------------

void serveDelay(QTcpSocket *socket, const QByteArray &target); // below, with the delay tests


// The secret of an "Authorization: Bearer SECRET" header of the request head, or empty.
std::optional<QByteArray> bearerOf(const QByteArray &head)
{
    // The header name is matched in any case, the word "Bearer" exactly; 7 is the length of
    // "Bearer " with its space. Without a usable header the result is empty, which compares
    // unequal to any secret, so serveApi answers 401.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "authorization")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (value.startsWith("Bearer "))
            return value.mid(7);
    }
    return std::nullopt;
}

// Answers one request per connection and then closes it; the socket deletes itself on disconnect.
// `mode` is copied into the handler, so the reference need not outlive this call.
void serveApi(QTcpSocket *socket, const Mode &mode)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, mode] {
        // The head may come in several reads. What has arrived so far is kept as a property of the
        // socket, since the handler has no state of its own between calls.
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        if (head.indexOf("\r\n\r\n") < 0) {
            socket->setProperty("head", head);
            return;
        }
        const QList<QByteArray> request = head.left(head.indexOf("\r\n")).split(' ');
        // As the real core: with a secret, every caller must bring it.
        if (!g_secret.isEmpty() && bearerOf(head) != g_secret) {
            const QByteArray body = R"({"message":"Unauthorized"})";
            socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        if (request.value(0) == "GET" && request.value(1).startsWith("/proxies/")) {
            // A delay test answers later. Without this, further bytes from the caller would run
            // the handler again and could start a second test on the same socket.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            serveDelay(socket, request.value(1));
            return;
        }
        QByteArray status = "404 Not Found";
        QByteArray body = R"({"message":"not found"})";
        if (request.value(0) == "GET" && request.value(1) == "/connections") {
            Json answer = Json::object();
            // The totals are read at the moment of the request, so two requests in a row show what
            // moved in between.
            answer["downloadTotal"] = g_down;
            if (!mode.noUploadTotal)
                answer["uploadTotal"] = g_up;
            answer["connections"] = Json::array();
            answer["memory"] = 0;
            status = "200 OK";
            body = QByteArray::fromStdString(answer.dump());
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
}

// ---- delay tests of the control API ------------------------------------------------------------

Json g_outbounds = Json::array(); // as the configuration gives them
// Where DelayTest sends its request. main sets it, and g_outbounds, before either server listens.
Listen g_mixedInbound;

// disconnectFromHost sends what is still pending before it closes. The disconnect then deletes the
// socket, and with it a DelayTest that is its child.
void answerApi(QTcpSocket *socket, const QByteArray &status, const Json &body)
{
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes);
    socket->disconnectFromHost();
}

// One delay test: a real connect to the outbound's server, then the URL through the own proxy.
class DelayTest : public QObject {
public:
    DelayTest(QTcpSocket *client, const Json &outbound, QUrl url, int timeoutMs)
        : m_client(client)
        , m_outbound(outbound)
        , m_url(std::move(url))
    {
        // Being a child of the caller's socket, the test disappears with it: if the caller hangs
        // up, the timer and the open sockets go too.
        setParent(client);
        // Started before the probe, so the reported delay covers both the connect to the server
        // and the request through the proxy.
        m_watch.start();
        QTimer::singleShot(timeoutMs, this, [this] { done("504 Gateway Timeout", Json{{"message", "Timeout"}}); });
        if (m_outbound.contains("server") && m_outbound["server"].is_string()) {
            const QString host = QString::fromStdString(m_outbound["server"].get<std::string>());
            // One branch is a stored value and the other a temporary, so the expression yields a
            // copy, which the reference keeps alive. 443 is used when server_port is missing, and
            // again below when it is not an unsigned number.
            const Json &port = m_outbound.contains("server_port") ? m_outbound["server_port"] : Json(443);
            auto *probe = new QTcpSocket(this);
            connect(probe, &QTcpSocket::connected, this, [this, probe] {
                // The probe just shows that the server accepts connections. It is dropped before
                // the second step starts.
                probe->abort();
                fetch();
            });
            connect(probe, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
                done("503 Service Unavailable", Json{{"message", "server unreachable"}});
            });
            probe->connectToHost(host, quint16(port.is_number_unsigned() ? port.get<unsigned>() : 443));
        } else {
            // An outbound without a server, such as direct or a selector, has nothing to probe and
            // goes straight to the request.
            fetch();
        }
    }

private:
    // Connects to this process's own mixed inbound, so the request runs through a ProxySession and
    // its bytes count in g_up and g_down like any client's. For https the test ends once the proxy
    // reports the tunnel open; no TLS is spoken to the target.
    void fetch()
    {
        auto *proxy = new QTcpSocket(this);
        const bool tls = m_url.scheme() == QLatin1String("https");
        const QByteArray authority = m_url.host().toUtf8() + ':' + QByteArray::number(m_url.port(tls ? 443 : 80));
        connect(proxy, &QTcpSocket::connected, this, [proxy, tls, authority, this] {
            if (tls)
                proxy->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
            else
                proxy->write("GET " + m_url.toEncoded() + " HTTP/1.1\r\nHost: " + authority +
                             "\r\nConnection: close\r\n\r\n");
        });
        connect(proxy, &QTcpSocket::readyRead, this, [this, proxy, tls] {
            m_reply += proxy->readAll();
            const qsizetype eol = m_reply.indexOf("\r\n");
            if (eol < 0)
                return;
            // The second word of the status line: "HTTP/1.1 200 OK" gives "200".
            const QByteArray code = m_reply.left(eol).split(' ').value(1);
            // The proxy's own refusal is 502; any answer of the target counts, as in the real core.
            if (code == "502" || (tls && code != "200"))
                done("503 Service Unavailable", Json{{"message", "no answer through the proxy"}});
            else
                done("200 OK", Json{{"delay", m_watch.elapsed()}});
        });
        connect(proxy, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            done("503 Service Unavailable", Json{{"message", "proxy unreachable"}});
        });
        proxy->connectToHost(inboundAddress(g_mixedInbound.host), g_mixedInbound.port);
    }

    // The timer, the probe and the proxy socket can each report an outcome, and the first one
    // wins. A close of the proxy connection after a good answer, for example, also raises an
    // error, which is ignored here.
    void done(const QByteArray &status, const Json &body)
    {
        if (m_done)
            return;
        m_done = true;
        answerApi(m_client, status, body);
    }

    static QHostAddress inboundAddress(const QString &host)
    {
        return host == QLatin1String("localhost") || host == QLatin1String("0.0.0.0")
                   ? QHostAddress(QHostAddress::LocalHost)
                   : QHostAddress(host);
    }

    QTcpSocket *m_client;
    Json m_outbound;
    QUrl m_url;
    QElapsedTimer m_watch;
    QByteArray m_reply;
    bool m_done = false;
};

void serveDelay(QTcpSocket *socket, const QByteArray &target)
{
    // The request line holds just a path and a query; the made-up host in front turns them into a
    // full URL that QUrl can take apart.
    const QUrl request(QStringLiteral("http://api") + QString::fromLatin1(target));
    // Decoding lets the tag match the configuration's spelling: "My%20node" is looked up as "My
    // node".
    const QStringList parts = request.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    // "", "proxies", tag, "delay"
    if (parts.size() != 4 || parts[3] != QLatin1String("delay")) {
        answerApi(socket, "404 Not Found", Json{{"message", "not found"}});
        return;
    }
    const std::string tag = parts[2].toStdString();
    const QUrlQuery query(request);
    const QUrl url(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
    bool ok = false;
    // A missing timeout reads as empty text, which is not a number, so it is answered with 400
    // below.
    const int timeout = query.queryItemValue(QStringLiteral("timeout")).toInt(&ok);
    say("fake core: delay " + tag + " url=" + url.toString().toStdString() +
        " timeout=" + query.queryItemValue(QStringLiteral("timeout")).toStdString());
    if (!ok || timeout <= 0 || !url.isValid() || url.host().isEmpty()) {
        answerApi(socket, "400 Bad Request", Json{{"message", "Body invalid"}});
        return;
    }
    // The real core does not test plain HTTP addresses: it tests its own default one, on the
    // internet, instead. A stand-in never goes there, so the test fails as it would offline.
    if (url.scheme() == QLatin1String("http")) {
        answerApi(socket, "503 Service Unavailable", Json{{"message", "An error occurred in the delay test"}});
        return;
    }
    for (const Json &o : g_outbounds) {
        if (o.is_object() && o.contains("tag") && o["tag"] == tag) {
            // Not a leak: the test makes itself a child of the socket and is deleted with it.
            new DelayTest(socket, o, url, timeout);
            return;
        }
    }
    answerApi(socket, "404 Not Found", Json{{"message", "Resource not found"}});
}

#ifndef Q_OS_WIN
// A signal handler may call very little, and write is among what it may. The byte wakes the
// notifier in main, and the real work is done there, in the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}
#endif

// "never-ready,exit-after=0.5" sets both items, and spaces around an item do no harm. An unknown
// item ends the process, so a misspelt mode shows up at once and does not run as an ordinary core.
Mode readMode()
{
    Mode m;
    const QString text = qEnvironmentVariable("FAKE_SINGBOX_MODE");
    for (const QString &raw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        if (item == QLatin1String("refuse"))
            m.refuse = true;
        else if (item == QLatin1String("never-ready"))
            m.neverReady = true;
        else if (item == QLatin1String("no-upload-total"))
            m.noUploadTotal = true;
        else if (item == QLatin1String("check-refuse"))
            m.checkRefuse = true;
        else if (item == QLatin1String("no-version"))
            m.noVersion = true;
        else if (item == QLatin1String("crash"))
            m.crash = true;
        else if (item.startsWith(QLatin1String("exit-after=")))
            m.exitAfter = item.mid(11).toDouble();
        else
            fail("unknown FAKE_SINGBOX_MODE item " + item.toStdString());
    }
    return m;
}

// Host names other than localhost are not resolved: text that is not an IP address ends the
// process. Called when the servers start, so `check` does not notice such a host.
QHostAddress hostAddress(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress a(host);
    if (a.isNull())
        fail("cannot listen on " + host.toStdString());
    return a;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Tested before the arguments are looked at, so that version and check die as well as run.
    // Reading the mode here also means that an unknown item fails whatever the command.
    if (readMode().crash) {
#ifdef Q_OS_WIN
        std::abort();
#else
        // A kill leaves no core dump behind.
        std::raise(SIGKILL);
#endif
    }
    if (args == QStringList{QStringLiteral("version")}) {
        if (readMode().noVersion)
            fail("version refused as asked");
        say("sing-box version 0.0.0-stand-in\n\nEnvironment: stand-in\nTags: with_clash_api");
        return 0;
    }
    const bool checkOnly = args.size() == 3 && args[0] == QLatin1String("check");
    if (args.size() != 3 || (args[0] != QLatin1String("run") && !checkOnly) || args[1] != QLatin1String("-c"))
        fail("usage: fake_singbox run|check -c FILE (got: " + args.join(QLatin1Char(' ')).toStdString() + ")");
    const Mode mode = readMode();

    QFile file(args[2]);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read " + args[2].toStdString());
    const QByteArray bytes = file.readAll();
    Json doc;
    try {
        doc = Json::parse(bytes.toStdString());
    } catch (const std::exception &e) {
        fail(std::string("configuration is not JSON: ") + e.what());
    }
    // Writes the parsed document out again and compares it byte for byte, so a space after a colon
    // or a newline at the end is refused. This works because Json keeps the order of the keys; a
    // sorting type would differ on a correct file.
    if (QByteArray::fromStdString(doc.dump()) != bytes)
        fail("configuration is not compact JSON");
    // The real check comes before the refusals asked for by mode, so a bad configuration is
    // reported with its own reason even under refuse or check-refuse.
    const Config config = checkConfig(doc);
    if (checkOnly) {
        if (mode.checkRefuse) {
            std::fprintf(stderr, "\033[31mFATAL\033[0m[0000] decode config at %s: refused as asked\nsecond line\n",
                         args[2].toStdString().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        return 0;
    }
    // Gives a test that reads the output the working directory and the configuration path the core
    // was started with. It is printed before a refusal by mode.
    say("fake core: cwd " + QDir::currentPath().toStdString() + " config " + args[2].toStdString());
    if (mode.refuse)
        fail("start service: refused as asked");
    // Both must be in place before the control API listens, because serveDelay and DelayTest read
    // them.
    g_outbounds = doc["outbounds"];
    g_mixedInbound = config.mixed;

#ifndef Q_OS_WIN
    // Windows ends a child at once; elsewhere the terminate signal ends the event loop.
    if (::pipe(g_signalPipe) != 0)
        fail("no pipe");
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Turns the byte written by onSignal into an event. exit(0) makes app.exec() return 0, so the
    // process ends through the normal return from main.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        say("fake core: terminated");
        QCoreApplication::exit(0);
    });
#endif

    QTcpServer proxy;
    // A port that is already taken ends the process here, with the reason and status 1.
    if (!proxy.listen(hostAddress(config.mixed.host), config.mixed.port))
        fail("mixed inbound cannot listen on " + config.mixed.host.toStdString() + ":" + std::to_string(config.mixed.port) +
             ": " + proxy.errorString().toStdString());
    QObject::connect(&proxy, &QTcpServer::newConnection, &proxy, [&proxy, &mode] {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        while (QTcpSocket *s = proxy.nextPendingConnection())
            new ProxySession(s, mode.neverReady);
    });
    QTcpServer api;
    if (!api.listen(hostAddress(config.api.host), config.api.port))
        fail("control API cannot listen on " + config.api.host.toStdString() + ":" + std::to_string(config.api.port) +
             ": " + api.errorString().toStdString());
    QObject::connect(&api, &QTcpServer::newConnection, &api, [&api, &mode] {
        while (QTcpSocket *s = api.nextPendingConnection())
            serveApi(s, mode);
    });

    if (mode.exitAfter >= 0) {
        // Seconds become whole milliseconds: 0.5 gives 500. The exit is abrupt on purpose, with a
        // status of its own, 3, apart from the 1 of a refusal and the 0 of a requested end.
        QTimer::singleShot(int(mode.exitAfter * 1000), &app, [] {
            std::fprintf(stderr, "FATAL fake core: crashed as asked\n");
            std::fflush(stderr);
            std::_Exit(3);
        });
    }
    // Printed after both servers listen, so a parent that waits for this line can connect at once;
    // the system holds early connections until the event loop starts.
    say(std::string("fake core: ") + (config.tun ? "tun + " : "") + "mixed inbound on " +
        config.mixed.host.toStdString() + ":" + std::to_string(config.mixed.port) + ", готов");
    return app.exec();
}
