/*
 * Holds the tables of known keys and rebuilds JSON objects to match them. normalize looks up each
 * key of an object in the tables it is given, coerce converts the value to the kind listed there,
 * and a value that cannot be converted ends in badValue, which throws Refused. The tables cover
 * one level each: a nested object is only checked to be an object, and its own keys need another
 * normalize call with its own table. The small readers at the end are meant for objects that have
 * been through this, since they treat a value of the wrong type like a missing one.
 */
#include "data/outbound_keys.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace OutboundCheck::detail {

// The exception passes up to mend, or to checkList where it calls normalize and mendDial directly
// for direct outbounds and groups.
[[noreturn]] void refuse(const QString &reason)
{
    throw Refused{reason};
}

QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}
Json str(const QString &s)
{
    return Json(s.toStdString());
}
QString quoted(const QString &s)
{
    return QString::fromUtf8("«") + s + QString::fromUtf8("»");
}

[[noreturn]] void badValue(const QString &where)
{
    refuse(QString::fromUtf8("неверное значение поля %1").arg(quoted(where)));
}

// ---- key tables -----------------------------------------------------------------------------

const Keys kHead = {{"type", Kind::Str}, {"tag", Kind::Str}};
// The port kind lets 0 through; mendPorts later treats 0 as a missing port.
const Keys kServer = {{"server", Kind::Str}, {"server_port", Kind::Port}};
// An object in domain_resolver gets its inner keys checked by mendDial, with the kResolver table.
const Keys kDial = {{"detour", Kind::Str},
                    {"bind_interface", Kind::Str},
                    {"inet4_bind_address", Kind::Str},
                    {"inet6_bind_address", Kind::Str},
                    {"bind_address_no_port", Kind::Bool},
                    {"routing_mark", Kind::Str},
                    {"reuse_addr", Kind::Bool},
                    {"netns", Kind::Str},
                    {"connect_timeout", Kind::Duration},
                    {"tcp_fast_open", Kind::Bool},
                    {"tcp_multi_path", Kind::Bool},
                    {"disable_tcp_keep_alive", Kind::Bool},
                    {"tcp_keep_alive", Kind::Duration},
                    {"tcp_keep_alive_interval", Kind::Duration},
                    {"udp_fragment", Kind::Bool},
                    {"domain_resolver", Kind::StrOrObj},
                    {"network_strategy", Kind::Str},
                    {"network_type", Kind::StrList},
                    {"fallback_network_type", Kind::StrList},
                    {"fallback_delay", Kind::Duration},
                    {"domain_strategy", Kind::Str}};

// A type listed here counts as a proxy for isProxyType and is accepted by mendOrRefuse, so a new
// entry usually needs its own branch of rules there too. The server address, port and dial keys
// are not repeated, because mendOrRefuse passes those tables along with the one for the type. A
// key left out here vanishes in normalize; a rule that has to see such a key must read it earlier,
// as is done with the encryption of vless.
const std::map<std::string, Keys> kTypeKeys = {
    {"vless",
     {{"uuid", Kind::Str},
      {"flow", Kind::Str},
      {"network", Kind::Network},
      {"tls", Kind::Obj},
      {"packet_encoding", Kind::Str},
      {"multiplex", Kind::Obj},
      {"transport", Kind::Obj}}},
    {"vmess",
     {{"uuid", Kind::Str},
      {"security", Kind::Str},
      {"alter_id", Kind::Int},
      {"global_padding", Kind::Bool},
      {"authenticated_length", Kind::Bool},
      {"network", Kind::Network},
      {"tls", Kind::Obj},
      {"packet_encoding", Kind::Str},
      {"multiplex", Kind::Obj},
      {"transport", Kind::Obj}}},
    {"trojan",
     {{"password", Kind::Str},
      {"network", Kind::Network},
      {"tls", Kind::Obj},
      {"multiplex", Kind::Obj},
      {"transport", Kind::Obj}}},
    {"shadowsocks",
     {{"method", Kind::Str},
      {"password", Kind::Str},
      {"plugin", Kind::Str},
      {"plugin_opts", Kind::Str},
      {"network", Kind::Network},
      {"udp_over_tcp", Kind::BoolOrObj},
      {"multiplex", Kind::Obj}}},
    {"hysteria2",
     {{"server_ports", Kind::StrList},
      {"hop_interval", Kind::Duration},
      {"up_mbps", Kind::UInt},
      {"down_mbps", Kind::UInt},
      {"obfs", Kind::Obj},
      {"password", Kind::Str},
      {"network", Kind::Network},
      {"tls", Kind::Obj},
      {"brutal_debug", Kind::Bool}}},
    {"hysteria",
     {{"server_ports", Kind::StrList},
      {"hop_interval", Kind::Duration},
      {"up", Kind::Str},
      {"up_mbps", Kind::UInt},
      {"down", Kind::Str},
      {"down_mbps", Kind::UInt},
      {"obfs", Kind::Str},
      {"auth", Kind::Str},
      {"auth_str", Kind::Str},
      {"recv_window_conn", Kind::UInt},
      {"recv_window", Kind::UInt},
      {"disable_mtu_discovery", Kind::Bool},
      {"network", Kind::Network},
      {"tls", Kind::Obj}}},
    {"tuic",
     {{"uuid", Kind::Str},
      {"password", Kind::Str},
      {"congestion_control", Kind::Str},
      {"udp_relay_mode", Kind::Str},
      {"udp_over_stream", Kind::Bool},
      {"zero_rtt_handshake", Kind::Bool},
      {"heartbeat", Kind::Duration},
      {"network", Kind::Network},
      {"tls", Kind::Obj}}},
    {"shadowtls", {{"version", Kind::UInt}, {"password", Kind::Str}, {"tls", Kind::Obj}}},
    {"socks",
     {{"version", Kind::Str},
      {"username", Kind::Str},
      {"password", Kind::Str},
      {"network", Kind::Network},
      {"udp_over_tcp", Kind::BoolOrObj}}},
    {"http",
     {{"username", Kind::Str},
      {"password", Kind::Str},
      {"path", Kind::Str},
      {"headers", Kind::Headers},
      {"tls", Kind::Obj}}},
    {"anytls",
     {{"password", Kind::Str},
      {"idle_session_check_interval", Kind::Duration},
      {"idle_session_timeout", Kind::Duration},
      {"min_idle_session", Kind::UInt},
      {"tls", Kind::Obj}}},
};

// The ech, utls and reality members are only known to be objects after a pass with this table; the
// tables below describe their contents.
const Keys kTls = {{"enabled", Kind::Bool},
                   {"disable_sni", Kind::Bool},
                   {"server_name", Kind::Str},
                   {"insecure", Kind::Bool},
                   {"alpn", Kind::StrList},
                   {"min_version", Kind::Str},
                   {"max_version", Kind::Str},
                   {"cipher_suites", Kind::StrList},
                   {"curve_preferences", Kind::StrList},
                   {"certificate", Kind::StrList},
                   {"certificate_path", Kind::Str},
                   {"certificate_public_key_sha256", Kind::StrList},
                   {"client_certificate", Kind::StrList},
                   {"client_certificate_path", Kind::Str},
                   {"client_key", Kind::StrList},
                   {"client_key_path", Kind::Str},
                   {"fragment", Kind::Bool},
                   {"fragment_fallback_delay", Kind::Duration},
                   {"record_fragment", Kind::Bool},
                   {"kernel_tx", Kind::Bool},
                   {"kernel_rx", Kind::Bool},
                   {"ech", Kind::Obj},
                   {"utls", Kind::Obj},
                   {"reality", Kind::Obj}};
const Keys kEch = {
    {"enabled", Kind::Bool}, {"config", Kind::StrList}, {"config_path", Kind::Str}, {"query_server_name", Kind::Str}};
const Keys kUtls = {{"enabled", Kind::Bool}, {"fingerprint", Kind::Str}};
const Keys kReality = {{"enabled", Kind::Bool}, {"public_key", Kind::Str}, {"short_id", Kind::Str}};
const Keys kObfs = {{"type", Kind::Str}, {"password", Kind::Str}};
const Keys kMultiplex = {{"enabled", Kind::Bool},     {"protocol", Kind::Str},     {"max_connections", Kind::UInt},
                         {"min_streams", Kind::UInt}, {"max_streams", Kind::UInt}, {"padding", Kind::Bool},
                         {"brutal", Kind::Obj}};
const Keys kBrutal = {{"enabled", Kind::Bool}, {"up_mbps", Kind::UInt}, {"down_mbps", Kind::UInt}};
const Keys kUdpOverTcp = {{"enabled", Kind::Bool}, {"version", Kind::UInt}};
const Keys kResolver = {{"server", Kind::Str},
                        {"strategy", Kind::Str},
                        {"disable_cache", Kind::Bool},
                        {"rewrite_ttl", Kind::UInt},
                        {"client_subnet", Kind::Str}};
// The same key can have a different kind per transport: host may be a list for http but is a
// single string for httpupgrade.
const std::map<std::string, Keys> kTransportKeys = {
    {"http",
     {{"type", Kind::Str},
      {"host", Kind::StrList},
      {"path", Kind::Str},
      {"method", Kind::Str},
      {"headers", Kind::Headers},
      {"idle_timeout", Kind::Duration},
      {"ping_timeout", Kind::Duration}}},
    {"ws",
     {{"type", Kind::Str},
      {"path", Kind::Str},
      {"headers", Kind::Headers},
      {"max_early_data", Kind::UInt},
      {"early_data_header_name", Kind::Str}}},
    {"quic", {{"type", Kind::Str}}},
    {"grpc",
     {{"type", Kind::Str},
      {"service_name", Kind::Str},
      {"idle_timeout", Kind::Duration},
      {"ping_timeout", Kind::Duration},
      {"permit_without_stream", Kind::Bool}}},
    {"httpupgrade", {{"type", Kind::Str}, {"host", Kind::Str}, {"path", Kind::Str}, {"headers", Kind::Headers}}},
};
// The group tables are used by checkList together with kHead. The outbounds member may stay a
// plain string after normalize, which is why checkList accepts both forms.
const Keys kSelector = {
    {"outbounds", Kind::StrList}, {"default", Kind::Str}, {"interrupt_exist_connections", Kind::Bool}};
const Keys kUrltest = {{"outbounds", Kind::StrList},     {"url", Kind::Str},
                       {"interval", Kind::Duration},     {"tolerance", Kind::UInt},
                       {"idle_timeout", Kind::Duration}, {"interrupt_exist_connections", Kind::Bool}};

namespace {

// ---- values ---------------------------------------------------------------------------------

std::optional<qint64> wholeOf(const Json &v)
{
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_unsigned())
        return v.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                   ? std::nullopt
                   : std::optional<qint64>(qint64(v.get<quint64>()));
    if (v.is_number_float()) {
        // Out of range the conversion is undefined; a port of 1e20 must be refused, not wrapped.
        const double d = v.get<double>();
        // The bounds lie just inside the 64-bit range, and writing the test as a negation also
        // turns away NaN. 443.0 gives 443, while 443.5 gives none.
        if (!(d > -9.2e18 && d < 9.2e18) || d != std::trunc(d))
            return std::nullopt;
        return qint64(d);
    }
    if (v.is_string()) {
        bool ok = false;
        // Surrounding spaces are ignored, so " 443 " gives 443. Empty text, "443.0" and numbers
        // too large for 64 bits give none.
        const qint64 n = fromStd(v.get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

bool isDuration(const QString &text)
{
    // One or more number and unit pairs after an optional sign: "1h30m", "1.5s" and "300ms" match.
    // Both code points in use for the micro sign are accepted.
    static const QRegularExpression re(
        QStringLiteral("^[-+]?(((\\d+(\\.\\d*)?)|(\\.\\d+))(ns|us|\u00b5s|\u03bcs|ms|s|m|h|d))+$"));
    // Text without a unit passes only as "0"; "10" is refused here, although the JSON number 10 is
    // accepted by coerce and becomes "10s".
    return text == QLatin1String("0") || re.match(text).hasMatch();
}

std::optional<Json> textOf(const Json &v)
{
    // Strings and numbers have a text form; booleans, null, lists and objects give none, which
    // refuses the field in normalize.
    if (v.is_string())
        return v;
    if (v.is_number_integer() || v.is_number_unsigned())
        return Json(v.dump());
    if (v.is_number_float()) {
        // Whole floats lose their fraction so that 5.0 becomes "5" and not "5.0"; 1.5 stays "1.5".
        if (auto n = wholeOf(v))
            return Json(std::to_string(*n));
        return Json(v.dump());
    }
    return std::nullopt;
}

// The value in the type the core decodes, or none when no faithful conversion exists.
std::optional<Json> coerce(const Json &v, Kind kind)
{
    switch (kind) {
    case Kind::Str:
        return textOf(v);
    case Kind::Bool:
        if (v.is_boolean())
            return v;
        if (v.is_string()) {
            // Empty text counts as false. Other words, such as "yes", fall through and end as
            // none.
            const QString t = fromStd(v.get<std::string>()).trimmed().toLower();
            if (t == QLatin1String("true") || t == QLatin1String("1"))
                return Json(true);
            if (t == QLatin1String("false") || t == QLatin1String("0") || t.isEmpty())
                return Json(false);
        }
        // Strings were settled above and are kept out here, because wholeOf would read "01" as 1.
        // Numbers other than 0 and 1 have no boolean meaning and give none.
        if (auto n = wholeOf(v); n && !v.is_string() && (*n == 0 || *n == 1))
            return Json(*n == 1);
        return std::nullopt;
    case Kind::Port: {
        const auto n = wholeOf(v);
        // Numeric text works as well: "443" becomes the number 443, while 65536 and -1 give none.
        if (!n || *n < 0 || *n > 65535)
            return std::nullopt;
        return Json(*n);
    }
    case Kind::UInt: {
        const auto n = wholeOf(v);
        // The upper bound is the largest unsigned 32-bit value, 4294967295.
        if (!n || *n < 0 || *n > 0xFFFFFFFFLL)
            return std::nullopt;
        return Json(*n);
    }
    case Kind::Int: {
        const auto n = wholeOf(v);
        if (!n)
            return std::nullopt;
        return Json(*n);
    }
    case Kind::StrList: {
        // A lone value stays a lone string and is not wrapped in a list, so code that reads such a
        // field afterwards has to handle both shapes, as mendNetwork and mendPorts do.
        if (!v.is_array())
            return textOf(v);
        Json out = Json::array();
        for (const Json &item : v) {
            auto t = textOf(item);
            // One item without a text form, such as null or an object, refuses the whole list.
            if (!t)
                return std::nullopt;
            out.push_back(*t);
        }
        return out;
    }
    case Kind::Duration:
        if (v.is_string())
            return isDuration(fromStd(v.get<std::string>())) ? std::optional<Json>(v) : std::nullopt;
        // A bare number is taken as seconds, so 30 becomes "30s". Negative and fractional numbers
        // give none, whereas text keeps its sign and fraction.
        if (auto n = wholeOf(v); n && *n >= 0)
            return Json(std::to_string(*n) + "s");
        return std::nullopt;
    case Kind::Obj:
        return v.is_object() ? std::optional<Json>(v) : std::nullopt;
    case Kind::StrOrObj:
        return v.is_object() || v.is_string() ? std::optional<Json>(v) : std::nullopt;
    case Kind::BoolOrObj:
        if (v.is_object())
            return v;
        // Anything but an object follows the boolean rules, so "true" and 1 become true here too.
        return coerce(v, Kind::Bool);
    case Kind::Headers: {
        if (!v.is_object())
            return std::nullopt;
        Json out = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            // A null header is skipped like a null key in normalize; without this it would refuse
            // the whole field.
            if (it->is_null())
                continue;
            auto value = coerce(*it, Kind::StrList);
            if (!value)
                return std::nullopt;
            // Header names are copied as written, since they are data and have no table to be
            // matched against. Each value is a string or a list of strings.
            out[it.key()] = *value;
        }
        return out;
    }
    case Kind::Network: {
        auto list = coerce(v, Kind::StrList);
        if (!list)
            return std::nullopt;
        // The list is only for checking; the field itself is returned in the shape it came in,
        // string or list.
        const Json items = list->is_array() ? *list : Json::array({*list});
        for (const Json &item : items) {
            const std::string n = item.get<std::string>();
            // Empty names are let through for mendNetwork to remove. The comparison is exact, so
            // "TCP" is refused.
            if (n != "tcp" && n != "udp" && !n.empty())
                return std::nullopt;
        }
        return list;
    }
    }
    return std::nullopt;
}

} // namespace

void normalize(Json &o, const std::vector<const Keys *> &tables, const QString &where)
{
    // Builds a new object instead of erasing from the old one, so keys in no table drop out by not
    // being copied, and the rest keep the order in which they first came. The input has to be an
    // object, because the loop asks for key names.
    Json out = Json::object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const Key *found = nullptr;
        for (const Keys *table : tables)
            for (const Key &k : *table)
                if (!found && QString::fromLatin1(k.name).compare(fromStd(it.key()), Qt::CaseInsensitive) == 0)
                    found = &k;
        // Null is skipped before the spelling rule below, so {"Server": "a", "server": null} still
        // keeps "a".
        if (!found || it->is_null())
            continue;
        // An exact name wins over a spelling in another case.
        if (out.contains(found->name) && it.key() != found->name)
            continue;
        const std::optional<Json> value = coerce(*it, found->kind);
        // The message names the path of the field: where "domain_resolver" and the key "strategy"
        // give "domain_resolver.strategy", and an empty where gives the bare key.
        if (!value)
            badValue(where.isEmpty() ? QString::fromLatin1(found->name)
                                     : where + QLatin1Char('.') + QLatin1String(found->name));
        // With both "Server" and "server" present, the exact one wins in either order: it
        // overwrites the earlier value here, or has already made the check above skip the later
        // one. Of two inexact spellings, the first stays.
        out[found->name] = *value;
    }
    // The object is replaced only after every value has converted, so a refusal leaves it
    // unchanged.
    o = std::move(out);
}

QString stringMemberOrEmpty(const Json &o, const char *key)
{
    // A missing key and a value of another type look the same to the caller, so rules can test for
    // empty text without checking the type first.
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Only a real boolean true counts. The text "true" gives false, so the object has to go through
// normalize first, which turns such text into a boolean.
bool flag(const Json &o, const char *key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

} // namespace OutboundCheck::detail
