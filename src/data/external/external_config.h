#pragma once

#include "data/external/imported_outbounds.h"

#include <QString>

#include <optional>

// The text without leading and trailing white space, a byte-order mark counted as white space
// (files saved by Windows editors begin with one).
QString trimText(const QString &text);

// The servers with unique tags, and the whole list the configuration holds: those servers
// followed by the "proxy" selector, the "auto" urltest group and "direct".
struct AssembledOutbounds {
    OutboundList servers = OutboundList::array();
    OutboundList assembled = OutboundList::array();
};

// Configurations of other services: share links, sing-box JSON, Clash YAML and Base64 lists,
// turned into sing-box outbounds. No state, no input or output.
class ExternalConfig {
public:
    // Whether the user's input belongs to another service rather than the QOVI service at
    // `serviceBase`.
    static bool isExternal(const QString &input, const QString &serviceBase);

    // Every outbound the text yields, in order, as mapped; empty when no form is recognised.
    static OutboundList outboundsFromText(const QString &text);
    // The same, with the lines, list elements or the whole text that gave no outbound and why;
    // those are named only when the text yields some outbound, or when it is refused as a whole.
    static ImportedOutbounds readText(const QString &text);
    // Every outbound of a reading mended or dropped, so that the core starts with the rest and
    // each one left can carry traffic.
    static ImportedOutbounds checked(ImportedOutbounds read);
    // readText, then checked.
    static ImportedOutbounds importText(const QString &text);

    // Makes every tag unique ("proxy", "auto" and "direct" count as taken) and adds the groups.
    static AssembledOutbounds buildOutbounds(OutboundList outbounds, const QString &checkUrl);

    // The text's lines when it is Base64 of share links.
    static std::optional<QString> maybeBase64(const QString &text);
};
