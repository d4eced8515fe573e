// The assembly: which form a text has, the checked import, and the groups around the list.
#include "data/external/external_config.h"

#include "data/external/outbound_parts.h"

#include <set>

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

// Only share links and http(s) addresses can count as external here; pasted JSON, YAML or Base64
// gives false, though outboundsFromText reads it. With serviceBase B, "B/s/x" is the service's own
// while "B/x" is external.
bool ExternalConfig::isExternal(const QString &input, const QString &serviceBase)
{
    const QString text = trimText(input);
    if (looksLikeShareLink(text))
        return true;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return false;
    return !text.startsWith(serviceBase + QStringLiteral("/s/"));
}

// Tries the forms from the most to the least structured: JSON, then Clash, then one link per line,
// after undoing Base64 if the whole text is wrapped in it. A line that parses to nothing is
// skipped, so the result can be shorter than the text.
OutboundList ExternalConfig::outboundsFromText(const QString &input)
{
    const QString text = trimText(input);
    if (text.isEmpty())
        return {};
    // A present but empty list also ends the search; only nullopt passes the text on to the next
    // form. Clash differs: an empty result there falls through to the line reader.
    if (std::optional<OutboundList> fromJson = _jsonOutbounds(text))
        return *fromJson;
    if (_looksClash(text)) {
        OutboundList fromClash = _clashOutbounds(text);
        if (!fromClash.empty())
            return fromClash;
    }
    const QString lines = _maybeBase64(text).value_or(text);
    OutboundList out;
    qsizetype start = 0;
    while (start <= lines.size()) {
        qsizetype end = start;
        while (end < lines.size() && lines[end] != QLatin1Char('\n') && lines[end] != QLatin1Char('\r'))
            ++end;
        if (auto outbound = parseLink(lines.mid(start, end - start)))
            out.push_back(std::move(*outbound));
        // "\r\n" is one line end: in "a\r\nb" `end` moves from 1 to 2 and the next line starts at
        // 3. A lone "\r" or "\n" ends a line too.
        if (end < lines.size() && lines[end] == QLatin1Char('\r') && end + 1 < lines.size() &&
            lines[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return out;
}

ImportedOutbounds ExternalConfig::importText(const QString &text)
{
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
        // buildOutbounds later adds outbounds with these three tags, so a detour left in place
        // would bind to them; a member of "auto" with the detour "auto" would depend on itself.
        if (detour == QLatin1String("proxy") || detour == QLatin1String("auto") || detour == QLatin1String("direct"))
            o.erase("detour");
        result.outbounds.push_back(std::move(o));
    }
    return result;
}

std::optional<QString> ExternalConfig::_maybeBase64(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            compact.append(c);
    // White space is gone by now, so Base64 wrapped over several lines is one run. Text that
    // already shows "://" is a plain list of links and must not be decoded.
    if (compact.contains(QLatin1String("://")) || compact.size() < 24)
        return std::nullopt;
    for (QChar c : std::as_const(compact)) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '_' || u == '=' || u == '-';
        if (!ok)
            return std::nullopt;
    }
    // A long plain word passes the alphabet test as well, so the decoded text counts only if it
    // holds "://". _b64 throws on, say, a "=" in the middle, which here just means that the text
    // is not Base64.
    try {
        const QString decoded = _b64(compact);
        if (decoded.contains(QLatin1String("://")))
            return decoded;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

OutboundList ExternalConfig::buildOutbounds(OutboundList &outbounds, const QString &checkUrl)
{
    // The three added outbounds own these tags; an imported one with the same tag is renamed,
    // since the core refuses duplicate tags.
    std::set<QString> used = {QStringLiteral("proxy"), QStringLiteral("auto"), QStringLiteral("direct")};
    Json tags = Json::array();
    for (Json &outbound : outbounds) {
        QString base;
        if (const Json *tag = member(outbound, "tag"))
            base = looseText(*tag);
        if (base.isEmpty())
            base = QStringLiteral("node");
        QString candidate = base;
        // Numbers start at 2 and go up until the tag is free. The tags "a", "a", "a-2" become "a",
        // "a-2", "a-2-2", since the second one has already taken "a-2".
        for (int n = 2; used.count(candidate); ++n)
            candidate = base + QLatin1Char('-') + QString::number(n);
        used.insert(candidate);
        tags.push_back(str(candidate));
        outbound["tag"] = str(candidate);
    }

    // Copied after the renaming, so the caller's list and the returned one carry the same tags.
    OutboundList assembled = outbounds;
    Json selector = Json::object();
    selector["type"] = "selector";
    selector["tag"] = "proxy";
    // "auto" goes into the selector's own copy; `tags` stays without it because the urltest group
    // below uses that list and must not contain itself.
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
    return assembled;
}
