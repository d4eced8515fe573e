// The core's configuration: the outbounds from the service or the profile, pointed at the
// chosen node, in the fixed frame, written whole.
#include "data/tunnel/core_config.h"

#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/private_file.h"
#include "data/json_bounded.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/excluded_apps_rule.h"
#include "data/tunnel/tunnel_engine.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <stdexcept>

using Json = CoreConfig::Json;

namespace {

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string text(const QString &s) { return s.toStdString(); }

// Missing and null both come back as empty text, so callers compare without checking first; a
// value of another type, such as "tag": 5, throws.
QString textOf(const Json &outbound, const char *key)
{
    const auto it = outbound.find(key);
    if (it == outbound.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("outbound \"") + key + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}

bool isGroup(const QString &type) { return type == QLatin1String("selector") || type == QLatin1String("urltest"); }

// Calls textOf only for its throw. Once a list has passed, its types and tags are text, null or
// absent, and later textOf calls on them cannot fail.
void requireObjects(const Json &outbounds)
{
    for (const Json &o : outbounds) {
        if (!o.is_object())
            throw std::runtime_error("an outbound is not an object");
        textOf(o, "type");
        textOf(o, "tag");
    }
}

bool hasTag(const Json &outbounds, const QString &tag)
{
    for (const Json &o : outbounds)
        if (o.contains("tag") && textOf(o, "tag") == tag)
            return true;
    return false;
}

void setSelectorDefaults(Json &outbounds, const QString &tag)
{
    for (Json &o : outbounds)
        if (textOf(o, "type") == QLatin1String("selector"))
            o["default"] = text(tag);
}

Json mixedInbound()
{
    Json in = Json::object();
    in["type"] = "mixed";
    in["tag"] = "in";
    in["listen"] = "127.0.0.1";
    in["listen_port"] = kMixedPort;
    return in;
}

Json tunInbound()
{
    Json in = Json::object();
    in["type"] = "tun";
    in["tag"] = "tun-in";
    in["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
    in["auto_route"] = true;
    in["strict_route"] = true;
    return in;
}

Json routeRules(const QStringList &excludedApps)
{
    // Rules are tried in order. Sniffing comes first because the dns rule matches the protocol it
    // finds. The dns rule stands before the private one, else a query to a resolver on the home
    // network would go out directly. The excluded applications come last, so their queries are
    // hijacked as well.
    Json sniff = Json::object();
    sniff["action"] = "sniff";
    Json dns = Json::object();
    dns["protocol"] = "dns";
    dns["action"] = "hijack-dns";
    // The outbound list has to carry an outbound tagged "direct": this rule and the excluded
    // applications' rule name it, and frame adds none.
    Json priv = Json::object();
    priv["ip_is_private"] = true;
    priv["outbound"] = "direct";
    Json rules = Json::array({sniff, dns, priv});
    if (std::optional<Json> apps = excludedAppsRule(excludedApps))
        rules.push_back(std::move(*apps));
    return rules;
}

Json localDns()
{
    Json server = Json::object();
    server["type"] = "local";
    server["tag"] = "dns-local";
    Json dns = Json::object();
    dns["servers"] = Json::array({server});
    dns["final"] = "dns-local";
    return dns;
}

Json clashApi()
{
    Json api = Json::object();
    api["external_controller"] = text(QStringLiteral("127.0.0.1:%1").arg(kControlPort));
    api["secret"] = text(ControlApi::newSecret());
    Json experimental = Json::object();
    experimental["clash_api"] = api;
    return experimental;
}

} // namespace

namespace CoreConfig {

// A link that already contains "fmt=" is left alone, whatever the value. Otherwise the separator
// depends on an existing query: "sub?id=7" becomes "sub?id=7&fmt=singbox", and "sub" becomes
// "sub?fmt=singbox".
QString withFmt(const QString &link)
{
    if (link.contains(QLatin1String("fmt=")))
        return link;
    return link + (link.contains(QLatin1Char('?')) ? QStringLiteral("&fmt=singbox") : QStringLiteral("?fmt=singbox"));
}

Json tunnelDns(const QString &finalTag, const Json &outbounds)
{
    // In TUN mode the system's own queries arrive through the hijack rule; answered by the local
    // resolver they would leave in clear beside the tunnel. A public resolver by address over
    // HTTPS, dialled through the outbound route.final names, needs no lookup of its own.
    Json dns = localDns();
    // The resolver's URL is taken apart: its scheme becomes the server type, its host the server.
    // QUrl gives port -1 when the URL names none, and server_port is then left out.
    const QUrl resolver(Endpoints::fromEnvironment().remoteDns);
    Json remote = Json::object();
    remote["type"] = text(resolver.scheme());
    remote["tag"] = "dns-remote";
    remote["server"] = text(resolver.host());
    if (resolver.port() > 0)
        remote["server_port"] = resolver.port();
    // An empty direct outbound refuses to be a detour; the server then dials straight out.
    bool emptyDirect = false;
    // Empty means no key but type and tag, hence the size of 2. {"type":"direct","tag":"direct"}
    // counts as empty; a third key makes the size 3 and the detour is set.
    for (const Json &o : outbounds)
        if (o.is_object() && o.value("tag", std::string()) == text(finalTag))
            emptyDirect = o.value("type", std::string()) == "direct" && o.size() == 2;
    if (!emptyDirect)
        remote["detour"] = text(finalTag);
    dns["servers"].push_back(remote);
    dns["final"] = "dns-remote";
    return dns;
}

// A list of direct, vless and urltest gives the urltest's tag, one of direct and vless the
// vless's, and one of direct alone its own.
QString finalTag(const Json &outbounds)
{
    if (!outbounds.is_array() || outbounds.empty())
        throw std::runtime_error("the outbound list is empty");
    // textOf would pass a missing or null tag as empty text, and route.final would then name
    // nothing; here it throws instead.
    auto tagOf = [](const Json &o) {
        if (!o.contains("tag") || !o["tag"].is_string())
            throw std::runtime_error("the final outbound has no tag");
        return textOf(o, "tag");
    };
    for (const Json &o : outbounds)
        if (isGroup(textOf(o, "type")))
            return tagOf(o);
    for (const Json &o : outbounds)
        if (textOf(o, "type") != QLatin1String("direct"))
            return tagOf(o);
    return tagOf(outbounds.front());
}

Json normalize(Json document)
{
    if (!document.is_object() || !document.contains("outbounds") || !document["outbounds"].is_array())
        throw std::runtime_error("the subscription has no outbound list");
    const Json &served = document["outbounds"];
    requireObjects(served);

    // Two passes: a group can stand before an outbound it names, so the dropped tags are all
    // gathered before a group's members are filtered. With "block" dropped, members ["a", "block"]
    // become ["a"].
    QStringList dropped;
    Json kept = Json::array();
    for (const Json &o : served) {
        const QString type = textOf(o, "type");
        if (type == QLatin1String("dns") || type == QLatin1String("block")) {
            if (o.contains("tag"))
                dropped << textOf(o, "tag");
            continue;
        }
        kept.push_back(o);
    }
    for (Json &o : kept) {
        if (!isGroup(textOf(o, "type")) || !o.contains("outbounds") || !o["outbounds"].is_array())
            continue;
        Json members = Json::array();
        for (const Json &m : o["outbounds"])
            if (!(m.is_string() && dropped.contains(QString::fromStdString(m.get<std::string>()))))
                members.push_back(m);
        o["outbounds"] = members;
    }
    // served refers to the list inside document, so that list is replaced only after the last
    // read.
    document["outbounds"] = kept;
    return document;
}

Json externalOutbounds(const QString &text)
{
    Json list;
    try {
        list = parseBoundedJson(text.toStdString());
    } catch (const JsonTooDeep &) {
        throw TunnelException::downloadFailed();
    }
    if (!list.is_array())
        throw std::runtime_error("the external outbounds are not a list");
    requireObjects(list);
    return list;
}

// A selectedTag found in the list wins: each selector defaults to it and nodeTags is ignored. An
// absent or unknown one falls back to nodeTags, and when none of those is in the list the groups
// stay as they were.
void applySelection(Json &outbounds, const QStringList &nodeTags, const std::optional<QString> &selectedTag)
{
    if (selectedTag && hasTag(outbounds, *selectedTag)) {
        setSelectorDefaults(outbounds, *selectedTag);
        return;
    }
    if (nodeTags.isEmpty())
        return;
    QStringList kept;
    for (const QString &t : nodeTags)
        if (hasTag(outbounds, t))
            kept << t;
    if (kept.isEmpty())
        return;
    // The first urltest takes over the kept nodes and each selector points at it. With nodeTags a,
    // x, b and no x in the list, its members become a and b; without a urltest the selectors
    // default to a.
    for (Json &o : outbounds) {
        if (textOf(o, "type") != QLatin1String("urltest"))
            continue;
        Json members = Json::array();
        for (const QString &t : kept)
            members.push_back(text(t));
        o["outbounds"] = members;
        setSelectorDefaults(outbounds, textOf(o, "tag"));
        return;
    }
    setSelectorDefaults(outbounds, kept.first());
}

Json frame(Json outbounds, const QString &finalTag, bool tun, const QStringList &excludedApps)
{
    Json doc = Json::object();
    Json log = Json::object();
    log["level"] = "warn";
    doc["log"] = log;
    // The DNS object is built while the list is still here: further down it is moved into the
    // document, and tunnelDns could no longer find the final outbound in it.
    doc["dns"] = tun ? tunnelDns(finalTag, outbounds) : localDns();
    doc["experimental"] = clashApi();
    Json inbounds = Json::array();
    if (tun)
        inbounds.push_back(tunInbound());
    inbounds.push_back(mixedInbound());
    doc["inbounds"] = inbounds;
    doc["outbounds"] = std::move(outbounds);

    // The servers' own names go to the local resolver. dns-remote can itself be reached through
    // the final outbound, so it could not find the address that outbound needs first.
    Json resolver = Json::object();
    resolver["server"] = "dns-local";
    Json route = Json::object();
    route["rules"] = routeRules(excludedApps);
    route["final"] = text(finalTag);
    route["auto_detect_interface"] = true;
    route["default_domain_resolver"] = resolver;
    doc["route"] = route;
    return doc;
}

QString write(const Json &document, const QString &runDir)
{
    // dump throws on text that is not valid UTF-8, here before the file is touched.
    const std::string bytes = document.dump();
    const QString path = QDir(runDir).absoluteFilePath(QStringLiteral("config.json"));
    // Written whole or not at all, and readable by the user alone: it holds credentials.
    // A full disk or a read-only folder is the user's to fix: said in the system's words.
    if (const std::optional<QString> failed = writePrivateFile(path, QByteArray::fromStdString(bytes)))
        throw TunnelException::storageFailed(StorageNotices::text(*failed));
    QFile::setPermissions(path, kOwnerOnly);
    return QDir::toNativeSeparators(path);
}

} // namespace CoreConfig
