#pragma once

#include "data/external/imported_outbounds.h"

#include <QString>

#include <optional>

// Share links (vless://, vmess://, trojan://, ss://, hysteria2://, tuic://) to outbounds.
namespace ShareLinks {

// One line read as a share link: its outbound as the link maps it, or why it gives none and the
// name it carries.
struct LinkReading {
    std::optional<OutboundObject> outbound;
    QString reason;
    QString name;
};

// The line mapped; the import's check mends it later, together with the rest of the list.
LinkReading readLink(const QString &line);
// One share link to one outbound with every mend that has one certain answer (one the core would
// refuse stays as mapped); none for anything malformed or of an unknown scheme.
std::optional<OutboundObject> parseLink(const QString &line);
// Whether the text starts with a share link, white space and bytes no text begins with
// (control characters, broken UTF-8, a byte-order mark read in another encoding) aside.
bool looksLikeShareLink(const QString &text);

// The mapping of one scheme; throws on malformed input. Public so that tests and the fuzzer reach them.
OutboundObject vless(const QString &link);
OutboundObject vmess(const QString &link);
OutboundObject trojan(const QString &link);
OutboundObject ss(const QString &link);
OutboundObject hysteria2(const QString &link);
OutboundObject tuic(const QString &link);
// Base64 in either alphabet, padding optional, decoded as UTF-8; throws on other characters.
QString base64Text(const QString &text);

} // namespace ShareLinks
