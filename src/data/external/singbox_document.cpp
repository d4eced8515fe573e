// sing-box JSON documents: the outbounds of kinds that carry traffic.
#include "data/external/singbox_document.h"

#include "data/external/outbound_parts.h"
#include "data/json_bounded.h"

#include <algorithm>
#include <iterator>

using namespace ExternalParts;

namespace {

// Matched exactly, case included: a type in neither this list nor kFrameTypes, such as "VLESS", is
// reported as unsupported.
const char *const kJsonTypes[] = {"vless", "vmess",     "trojan", "shadowsocks", "hysteria", "hysteria2",
                                  "tuic",  "shadowtls", "socks",  "http",        "anytls"};
// Kinds that are no server; the assembly brings its own.
const char *const kFrameTypes[] = {"direct", "block", "dns", "selector", "urltest"};

template <size_t N> bool oneOf(const std::string &value, const char *const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&value](const char *k) { return value == k; });
}

// The element's tag, or where it stands when it has none.
QString elementName(const Json &element, const char *list, size_t index)
{
    const Json *tag = element.is_object() ? member(element, "tag") : nullptr;
    if (tag && !scalarTextNullEmpty(*tag).isEmpty())
        return scalarTextNullEmpty(*tag);
    // The index counts from zero, so the third outbound without a tag is named "outbounds[2]".
    return QStringLiteral("%1[%2]").arg(QLatin1String(list)).arg(index);
}

} // namespace

std::optional<ImportedOutbounds> SingboxDocument::read(const QString &text)
{
    // Nothing is trimmed here, so text with white space before the brace gives none.
    if (!text.startsWith(QLatin1Char('{')))
        return std::nullopt;
    Json doc;
    try {
        doc = parseBoundedJson(text.toStdString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!doc.is_object())
        return std::nullopt;
    ImportedOutbounds out;
    auto outbounds = doc.find("outbounds");
    // Without this member the list stays empty and the check after the loop returns none.
    if (outbounds != doc.end()) {
        if (!outbounds->is_array())
            return std::nullopt;
        for (size_t i = 0; i < outbounds->size(); ++i) {
            // Not const, because a kept element is moved out of the document; its name and type
            // are read before that.
            Json &element = (*outbounds)[i];
            const QString name = elementName(element, "outbounds", i);
            if (!element.is_object()) {
                out.dropped.append({name, badServerText()});
                continue;
            }
            auto type = element.find("type");
            if (type == element.end() || !type->is_string()) {
                out.dropped.append({name, noTypeText()});
                continue;
            }
            const std::string &t = type->get_ref<const std::string &>();
            // Left out without an entry in dropped, since no server is lost.
            if (oneOf(t, kFrameTypes))
                continue;
            if (!oneOf(t, kJsonTypes)) {
                out.dropped.append({name, unsupportedTypeText(QString::fromStdString(t))});
                continue;
            }
            out.outbounds.push_back(std::move(element));
        }
    }
    // Tested before the endpoints are read: a document with only endpoints, or only dropped
    // outbounds, gives none, and the reasons gathered so far go with it.
    if (out.outbounds.empty())
        return std::nullopt;
    // Endpoints (WireGuard, Tailscale) are servers too, of kinds the client does not run.
    auto endpoints = doc.find("endpoints");
    // A value that is no array is passed over here, while the same in outbounds rejects the whole
    // document.
    if (endpoints != doc.end() && endpoints->is_array()) {
        for (size_t i = 0; i < endpoints->size(); ++i) {
            const Json &element = (*endpoints)[i];
            const Json *type = element.is_object() ? member(element, "type") : nullptr;
            // Listed whatever its type, under a name such as "endpoints[0]" when it has no tag.
            out.dropped.append({elementName(element, "endpoints", i),
                                type ? unsupportedTypeText(scalarTextNullEmpty(*type)) : noTypeText()});
        }
    }
    return out;
}
