// sing-box JSON documents: the outbounds of kinds that carry traffic.
#include "data/external/external_config.h"

#include "data/json_bounded.h"

#include <algorithm>
#include <iterator>

using Json = nlohmann::ordered_json;

namespace {

// An outbound whose type is not named here, such as a selector or urltest group, is passed over.
const char *const kJsonTypes[] = {"vless", "vmess",     "trojan", "shadowsocks", "hysteria", "hysteria2",
                                  "tuic",  "shadowtls", "socks",  "http",        "anytls"};

} // namespace

// Gives none, not an empty list, when the text is not a JSON object, its outbounds member is not
// an array, or no entry has a listed type. The caller can therefore tell "nothing usable" from a
// result.
std::optional<OutboundList> ExternalConfig::_jsonOutbounds(const QString &text)
{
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
    OutboundList kept;
    auto outbounds = doc.find("outbounds");
    if (outbounds != doc.end()) {
        if (!outbounds->is_array())
            return std::nullopt;
        for (Json &element : *outbounds) {
            if (!element.is_object())
                continue;
            auto type = element.find("type");
            if (type == element.end() || !type->is_string())
                continue;
            const std::string &t = type->get_ref<const std::string &>();
            if (std::none_of(std::begin(kJsonTypes), std::end(kJsonTypes), [&t](const char *k) { return t == k; }))
                continue;
            // The move comes last because t refers to the string inside element; reading t after
            // it would read a moved-from value.
            kept.push_back(std::move(element));
        }
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}
