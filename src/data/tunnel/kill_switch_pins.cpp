/*
 * Rewrites a finished core configuration so that the core dials fixed addresses. pin asks
 * reachableTags which outbounds the route can use, looks up their server names, and writes the
 * addresses both into the document and into the list it returns. keepName then puts the name where
 * TLS or the HTTP transport still needs it. The document is changed in place, so after a throw it
 * may be half rewritten and is not to be used.
 */
#include "data/tunnel/kill_switch_pins.h"

#include "core/bounded_wait.h"
#include "data/tunnel/tunnel_engine.h"
#include "platform/kill_switch_firewall.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>

#include <chrono>
#include <optional>

namespace KillSwitchPins {

namespace {

constexpr std::chrono::seconds kLookupBound{15};

QString textAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

const Json *outboundByTag(const Json &outbounds, const QString &tag)
{
    for (const Json &o : outbounds)
        if (o.is_object() && textAt(o, "tag") == tag)
            return &o;
    return nullptr;
}

// The name stays what the server is asked for: as the TLS server name and a transport's host.
void keepName(Json &outbound, const QString &host)
{
    const std::string name = host.toStdString();
    auto tls = outbound.find("tls");
    // Without a server_name the core would take the name from "server", which now holds an
    // address. A name already set is kept.
    if (tls != outbound.end() && tls->is_object() && tls->value("enabled", false) && textAt(*tls, "server_name").isEmpty())
        (*tls)["server_name"] = name;
    auto transport = outbound.find("transport");
    if (transport == outbound.end() || !transport->is_object())
        return;
    const QString type = textAt(*transport, "type");
    if (type == QLatin1String("ws")) {
        // The lookup by key creates a null entry when there are no headers, which the next check
        // turns into an object.
        Json &headers = (*transport)["headers"];
        if (!headers.is_object())
            headers = Json::object();
        if (!headers.contains("Host"))
            headers["Host"] = name;
    } else if (type == QLatin1String("httpupgrade") && textAt(*transport, "host").isEmpty()) {
        (*transport)["host"] = name;
    } else if (type == QLatin1String("http") && !transport->contains("host")) {
        (*transport)["host"] = Json::array({name});
    }
}

// The system's first address for `host`, looked up before the firewall stands.
QCoro::Task<std::optional<QString>> lookUp(QString host)
{
    // The callback writes to this coroutine's locals. With wait as its context object it is not
    // called once wait is gone. When the bound passes first, found stays empty and pin throws.
    PendingWait wait(kLookupBound);
    std::optional<QString> found;
    QHostInfo::lookupHost(host, &wait, [&found, &wait](const QHostInfo &info) {
        if (!info.addresses().isEmpty())
            found = info.addresses().first().toString();
        wait.trip();
    });
    co_await wait;
    co_return found;
}

} // namespace

QStringList reachableTags(const Json &outbounds, const QString &finalTag)
{
    QStringList reached;
    QStringList pending{finalTag};
    while (!pending.isEmpty()) {
        const QString tag = pending.takeLast();
        const Json *o = outboundByTag(outbounds, tag);
        // Skipping tags already reached ends the walk when groups or detours form a circle; tags
        // with no outbound are ignored.
        if (!o || reached.contains(tag))
            continue;
        reached << tag;
        if (const QString detour = textAt(*o, "detour"); !detour.isEmpty())
            pending << detour;
        const auto members = o->find("outbounds");
        if (members == o->end() || !members->is_array())
            continue;
        const QString chosen = textAt(*o, "default");
        // For a selector over a and b with default b, where b has detour c, the result holds the
        // selector, b and c. a is not reached, so pin leaves its server name as it is.
        if (textAt(*o, "type") == QLatin1String("selector") && !chosen.isEmpty()) {
            pending << chosen;
            continue;
        }
        for (const Json &m : *members)
            if (m.is_string())
                pending << QString::fromStdString(m.get<std::string>());
    }
    return reached;
}

// The document is held by reference across the lookups, so the caller must keep it alive and
// unchanged until the task ends.
QCoro::Task<QStringList> pin(Json &document)
{
    const QStringList tags = reachableTags(document["outbounds"], textAt(document["route"], "final"));
    const std::optional<unsigned> mark = KillSwitchFirewall::coreMark();
    QHash<QString, QString> resolved;
    QStringList addresses;
    for (Json &o : document["outbounds"]) {
        const QString host = textAt(o, "server");
        if (!o.is_object() || host.isEmpty() || !tags.contains(textAt(o, "tag")))
            continue;
        QString address = host;
        if (QHostAddress(host).isNull()) {
            // Outbounds that share a host share one lookup and so get the same address.
            if (!resolved.contains(host)) {
                const std::optional<QString> found = co_await lookUp(host);
                if (!found)
                    throw TunnelException::serverUnresolved(host);
                resolved.insert(host, *found);
            }
            address = resolved.value(host);
            o["server"] = address.toStdString();
            keepName(o, host);
        }
        // An outbound's own mark would take the place of the one the firewall lets through.
        if (mark)
            o.erase("routing_mark");
        // Servers given as literal addresses skip the lookup but are listed here as well, since
        // the core dials them too.
        if (!addresses.contains(address))
            addresses << address;
    }
    for (Json &in : document["inbounds"])
        if (textAt(in, "type") == QLatin1String("tun"))
            in["interface_name"] = KillSwitchFirewall::kTunDevice;
    if (mark)
        document["route"]["default_mark"] = *mark;
    co_return addresses;
}

} // namespace KillSwitchPins
