#pragma once

#include "data/outbound_check.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// A sing-box outbound object: keys keep the order in which they were written.
using OutboundObject = nlohmann::ordered_json;
using OutboundList = std::vector<OutboundObject>;

// An import: the outbounds the core can run, and those left out with the reason.
struct ImportedOutbounds {
    OutboundList outbounds;
    QList<DroppedOutbound> dropped;
};

// One line read as a share link: its outbound, or why it gives none and the name it carries.
struct LinkReading {
    std::optional<OutboundObject> outbound;
    QString reason;
    QString name;
};

// The text without leading and trailing white space, a byte-order mark counted as white space
// (files saved by Windows editors begin with one).
QString trimText(const QString &text);

// Configurations of other services: share links, sing-box JSON, Clash YAML and Base64 lists,
// turned into sing-box outbounds. No state, no input or output.
class ExternalConfig {
public:
    // One share link to one outbound; none for anything malformed or of an unknown scheme.
    static std::optional<OutboundObject> parseLink(const QString &line);
    // The same, with why the line gives none.
    static LinkReading readLink(const QString &line);
    // Whether the text starts with a share link, white space and bytes no text begins with
    // (control characters, broken UTF-8, a byte-order mark read in another encoding) aside.
    static bool looksLikeShareLink(const QString &text);

    // Whether the user's input belongs to another service rather than the QOVI service at
    // `serviceBase`.
    static bool isExternal(const QString &input, const QString &serviceBase);

    // Every outbound the text yields, in order; empty when no form is recognised.
    static OutboundList outboundsFromText(const QString &text);
    // The same, with the lines, list elements or the whole text that gave no outbound and why;
    // those are named only when the text yields some outbound, or when it is refused as a whole.
    static ImportedOutbounds _readText(const QString &text);
    // outboundsFromText, then every outbound mended or dropped so that the core starts with the
    // rest and each one left can carry traffic.
    static ImportedOutbounds importText(const QString &text);

    // Makes every tag unique in place ("proxy", "auto" and "direct" count as taken) and returns
    // the outbounds followed by the "proxy" selector, the "auto" urltest group and "direct".
    static OutboundList buildOutbounds(OutboundList &outbounds, const QString &checkUrl);

    // The steps, public so that tests and the fuzzer reach them. Those of one link throw on
    // malformed input.
    static OutboundObject _vless(const QString &link);
    static OutboundObject _vmess(const QString &link);
    static OutboundObject _trojan(const QString &link);
    static OutboundObject _ss(const QString &link);
    static OutboundObject _hysteria2(const QString &link);
    static OutboundObject _tuic(const QString &link);
    static QString _b64(const QString &text);

    static std::optional<OutboundList> _jsonOutbounds(const QString &text);
    static std::optional<ImportedOutbounds> _jsonImport(const QString &text);
    static bool _looksClash(const QString &text);
    static OutboundList _clashOutbounds(const QString &text);
    static ImportedOutbounds _clashImport(const QString &text);
    static std::optional<QString> _maybeBase64(const QString &text);
};
