/*
 * Runs the outbound checks over a JSON list and turns refusals into text for the user. checkList
 * first settles each entry alone, through mend for proxies and through normalize for direct
 * outbounds and groups, then makes the survivors agree with each other: group members, detours,
 * resolvers. That order matters, because what a group or a detour may name is known only once the
 * refused proxies are gone. The rules report a refusal by throwing Refused, and mend turns it into
 * a returned reason.
 */
#include "data/outbound_check.h"

#include "data/json_text.h"
#include "data/outbound_keys.h"
#include "data/outbound_rules.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace OutboundCheck {

using namespace detail;

namespace {

// A tag that is not a string still gives text, so 5 reads as "5"; a missing tag reads as empty.
QString tagOf(const Json &o)
{
    const auto it = o.find("tag");
    if (it == o.end())
        return QString();
    return stringOrJsonText(*it);
}

bool isGroup(const QString &type)
{
    return type == QLatin1String("selector") || type == QLatin1String("urltest");
}

// A direct outbound with nothing but its type and tag: a detour to it is refused at first dial.
bool isEmptyDirect(const Json &o)
{
    if (stringMemberOrEmpty(o, "type") != QLatin1String("direct"))
        return false;
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.key() != "type" && it.key() != "tag")
            return false;
    return true;
}

} // namespace

bool isProxyType(const QString &type)
{
    return kTypeKeys.count(type.toStdString()) > 0;
}

std::optional<QString> mend(Json &outbound)
{
    if (!outbound.is_object())
        return QString::fromUtf8("не является объектом");
    // The rules edit this copy step by step, so a refusal halfway leaves the caller's outbound as
    // it came, and checkList can still read its tag for the report.
    Json work = outbound;
    try {
        mendOrRefuse(work);
    } catch (const Refused &r) {
        return r.reason;
    } catch (const std::exception &) {
        // Refused does not derive from std::exception and needs the handler above; this one covers
        // the type errors the JSON library throws.
        return QString::fromUtf8("неверное описание сервера");
    }
    outbound = std::move(work);
    return std::nullopt;
}

QList<DroppedOutbound> checkList(Json &outbounds, const QStringList &dnsServers)
{
    QList<DroppedOutbound> dropped;
    if (!outbounds.is_array())
        return dropped;

    // Entries are moved out of the input one by one, so the list is usable again only once the
    // result is moved back at the end.
    Json kept = Json::array();
    for (Json &o : outbounds) {
        if (!o.is_object() || !o.contains("type") || !o["type"].is_string()) {
            kept.push_back(std::move(o));
            continue;
        }
        const QString type = stringMemberOrEmpty(o, "type");
        if (isProxyType(type)) {
            if (std::optional<QString> reason = mend(o)) {
                dropped.append({tagOf(o), *reason});
                continue;
            }
        } else if (type == QLatin1String("direct")) {
            // Its dial settings follow the same rules; the routing rules name it, so it stays.
            Json work = o;
            // mendDial edits in place and may refuse after it has already erased keys, hence the
            // copy.
            try {
                normalize(work, {&kHead, &kDial}, QString());
                mendDial(work);
                o = std::move(work);
            } catch (const Refused &) {
                // A direct outbound the checks refuse is kept as it was: the routing rules need it.
            }
        } else if (isGroup(type)) {
            try {
                normalize(o, {&kHead, type == QLatin1String("selector") ? &kSelector : &kUrltest}, QString());
            } catch (const Refused &) {
                continue; // a group the core cannot read goes, its members stay
            }
        }
        kept.push_back(std::move(o));
    }

    // Groups lose members that are gone; a group left empty goes too, which may empty another.
    for (bool changed = true; changed;) {
        // Repeats until a pass changes nothing. If group A holds only B, and B holds only a
        // dropped server, the first pass removes B and the second removes A.
        changed = false;
        QSet<QString> tags;
        for (const Json &o : kept)
            if (o.is_object())
                tags.insert(tagOf(o));
        Json next = Json::array();
        for (Json &o : kept) {
            if (o.is_object() && isGroup(stringMemberOrEmpty(o, "type"))) {
                const Json members = o.value("outbounds", Json::array());
                Json left = Json::array();
                for (const Json &m : members.is_array() ? members : Json::array({members}))
                    if (m.is_string() && tags.contains(fromStd(m.get<std::string>())))
                        left.push_back(m);
                if (left.empty()) {
                    changed = true;
                    continue;
                }
                if (left.size() != (members.is_array() ? members.size() : 1))
                    changed = true;
                // A single member written as a plain string comes out as a list of one.
                o["outbounds"] = left;
                if (o.contains("default") && std::find(left.begin(), left.end(), o["default"]) == left.end())
                    o.erase("default");
            }
            next.push_back(std::move(o));
        }
        kept = std::move(next);
    }

    // References to what the configuration does not hold.
    std::map<QString, const Json *> byTag;
    // The pointers lead into kept, so nothing may be added to or moved out of it while they are
    // followed. With duplicate tags the first entry is the one found.
    for (const Json &o : kept)
        if (o.is_object())
            byTag.emplace(tagOf(o), &o);
    // Tags are collected first and the detours erased later, so each chain is judged against the
    // same unedited links. With a -> b -> a, both a and b lose their detour.
    QSet<QString> removeDetour;
    for (const Json &o : kept) {
        if (!o.is_object() || !o.contains("detour"))
            continue;
        const auto target = byTag.find(stringMemberOrEmpty(o, "detour"));
        if (target == byTag.end() || isEmptyDirect(*target->second)) {
            removeDetour.insert(tagOf(o));
            continue;
        }
        // A chain of detours that comes back to where it started never dials.
        QSet<QString> seen{tagOf(o)};
        for (const Json *at = target->second; at && at->contains("detour");) {
            const QString next = stringMemberOrEmpty(*at, "detour");
            if (next == tagOf(o)) {
                removeDetour.insert(tagOf(o));
                break;
            }
            // Stops on a loop that the start is not part of. For c -> a -> b -> a, the walk from c
            // ends here and c keeps its detour.
            if (seen.contains(next))
                break;
            seen.insert(next);
            const auto step = byTag.find(next);
            at = step == byTag.end() ? nullptr : step->second;
        }
    }
    for (Json &o : kept) {
        if (!o.is_object())
            continue;
        if (removeDetour.contains(tagOf(o)))
            o.erase("detour");
        if (o.contains("domain_resolver")) {
            const Json &r = o["domain_resolver"];
            const QString server = r.is_object() ? stringMemberOrEmpty(r, "server")
                                                 : (r.is_string() ? fromStd(r.get<std::string>()) : QString());
            // This also applies to the resolver mendDial builds from domain_strategy: it stays
            // only if "dns-local" is among dnsServers.
            if (!dnsServers.contains(server))
                o.erase("domain_resolver");
        }
    }
    outbounds = std::move(kept);
    return dropped;
}

QString droppedLine(const DroppedOutbound &dropped)
{
    if (dropped.wholeText)
        return QString::fromUtf8("Конфиг не принят: %1").arg(dropped.reason);
    // Both values go into one arg call, so a "%2" inside the first is not taken for a placeholder.
    if (dropped.tag.isEmpty() && dropped.line > 0)
        return QString::fromUtf8("Пропущена строка %1: %2").arg(QString::number(dropped.line), dropped.reason);
    return QString::fromUtf8("Пропущен сервер %1: %2").arg(quoted(dropped.tag), dropped.reason);
}

} // namespace OutboundCheck
