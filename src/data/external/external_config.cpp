// The assembly: which form a text has, the checked import, and the groups around the list.
#include "data/external/external_config.h"

#include "data/external/clash_config.h"
#include "data/external/outbound_parts.h"
#include "data/external/share_links.h"
#include "data/external/singbox_document.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace ExternalParts;

// Text made only of white space drives `start` up to `end`, so the second loop stops at once and
// the result is empty. Text with nothing to cut is returned as it came.
QString trimText(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isJsSpace(text[start]))
        ++start;
    while (end > start && isJsSpace(text[end - 1]))
        --end;
    return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}

bool ExternalConfig::isExternal(const QString &input, const QString &serviceBase)
{
    const QString text = trimText(input);
    if (ShareLinks::looksLikeShareLink(text))
        return true;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return false;
    return !text.startsWith(serviceBase + QStringLiteral("/s/"));
}

OutboundList ExternalConfig::outboundsFromText(const QString &input)
{
    return readText(input).outbounds;
}

ImportedOutbounds ExternalConfig::readText(const QString &input)
{
    const QString text = trimText(input);
    if (text.isEmpty())
        return {};
    if (std::optional<ImportedOutbounds> fromJson = SingboxDocument::read(text))
        return std::move(*fromJson);
    if (ClashConfig::looksLikeClash(text)) {
        ImportedOutbounds fromClash = ClashConfig::read(text);
        const bool refused = std::any_of(fromClash.dropped.cbegin(), fromClash.dropped.cend(),
                                         [](const DroppedOutbound &d) { return d.wholeText; });
        if (!fromClash.outbounds.empty() || refused)
            return fromClash;
    }
    const QString lines = maybeBase64(text).value_or(text);
    ImportedOutbounds out;
    QList<DroppedOutbound> unread;
    qsizetype start = 0;
    for (int number = 1; start <= lines.size(); ++number) {
        qsizetype end = start;
        while (end < lines.size() && lines[end] != QLatin1Char('\n') && lines[end] != QLatin1Char('\r'))
            ++end;
        const QString line = lines.mid(start, end - start);
        const QString trimmed = trimText(line);
        // Blank lines and comments ("#profile-title: ...") carry no server.
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#'))) {
            ShareLinks::LinkReading reading = ShareLinks::readLink(line);
            if (reading.outbound)
                out.outbounds.push_back(std::move(*reading.outbound));
            else
                unread.append({reading.name, reading.reason, number});
        }
        if (end < lines.size() && lines[end] == QLatin1Char('\r') && end + 1 < lines.size() &&
            lines[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    // Text that gives no server at all is no list of links; its lines are not worth a word each.
    if (!out.outbounds.empty())
        out.dropped = std::move(unread);
    return out;
}

ImportedOutbounds ExternalConfig::importText(const QString &text)
{
    return checked(readText(text));
}

ImportedOutbounds ExternalConfig::checked(ImportedOutbounds result)
{
    // The assembled list brings no DNS server of its own; the builder's local one is always there.
    result.dropped += OutboundCheck::checkList(result.outbounds, {QStringLiteral("dns-local")});
    for (OutboundObject &o : result.outbounds) {
        // The tags of the groups and of "direct" that the assembly adds are not the document's.
        const auto detour = o.find("detour");
        if (detour != o.end() && detour->is_string() &&
            (*detour == "proxy" || *detour == "auto" || *detour == "direct"))
            o.erase(detour);
    }
    return result;
}

std::optional<QString> ExternalConfig::maybeBase64(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            compact.append(c);
    if (compact.contains(QLatin1String("://")) || compact.size() < 24)
        return std::nullopt;
    for (QChar c : std::as_const(compact)) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '_' || u == '=' || u == '-';
        if (!ok)
            return std::nullopt;
    }
    try {
        const QString decoded = ShareLinks::base64Text(compact);
        if (decoded.contains(QLatin1String("://")))
            return decoded;
    } catch (const std::exception &) {
        // Not base64: the text is no encoded link.
    }
    return std::nullopt;
}

AssembledOutbounds ExternalConfig::buildOutbounds(OutboundList outbounds, const QString &checkUrl)
{
    // The three added outbounds own these tags; an imported one with the same tag is renamed,
    // since the core refuses duplicate tags.
    QSet<QString> used = {QStringLiteral("proxy"), QStringLiteral("auto"), QStringLiteral("direct")};
    used.reserve(qsizetype(outbounds.size()) + 3);
    // The next number to try per name: a list of one name thousands of times would otherwise try
    // every number taken before it, which grows with the square of the list.
    QHash<QString, int> nextNumber;
    Json tags = Json::array();
    for (Json &outbound : outbounds) {
        QString base;
        if (const Json *tag = member(outbound, "tag"))
            base = scalarTextNullEmpty(*tag);
        if (base.isEmpty())
            base = QStringLiteral("node");
        QString candidate = base;
        if (used.contains(candidate)) {
            // A tag "NAME-N" belongs to one name and one number, so a taken tag fails one try at most.
            int &n = nextNumber[base];
            n = std::max(n, 2);
            do
                candidate = base + QLatin1Char('-') + QString::number(n++);
            while (used.contains(candidate));
        }
        used.insert(candidate);
        tags.push_back(str(candidate));
        outbound["tag"] = str(candidate);
    }

    // Braced members are initialised in order: the copy is taken before the move.
    AssembledOutbounds out{outbounds, std::move(outbounds)};
    OutboundList &assembled = out.assembled;
    Json selector = Json::object();
    selector["type"] = "selector";
    selector["tag"] = "proxy";
    Json members = tags;
    members.push_back("auto");
    selector["outbounds"] = members;
    selector["default"] = "auto";
    assembled.push_back(selector);

    Json urltest = Json::object();
    urltest["type"] = "urltest";
    urltest["tag"] = "auto";
    urltest["outbounds"] = tags;
    urltest["url"] = str(checkUrl);
    urltest["interval"] = "3m0s";
    assembled.push_back(urltest);

    Json direct = Json::object();
    direct["type"] = "direct";
    direct["tag"] = "direct";
    assembled.push_back(direct);
    return out;
}
